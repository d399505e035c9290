/*
 * Turns a recorded drive's text into a TTrack. ParseTrack checks the size and picks GPX or NMEA by
 * the first non-blank character. Each parser fills the points and their absolute times, and Finish
 * then checks the point count and rewrites the times as seconds from the first point, counting
 * segments. GPX is read with libxml2 into a tree; entity declarations are stopped by a SAX hook
 * that reaches the error record through a thread-local pointer, and a structured error handler
 * keeps the first error with its line. NMEA is fed through CNmeaReader, fixes are taken as they
 * come, and times are pieced together from dates or times of day.
 */
#include "track.h"

#include <math.h>
#include <stdlib.h>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <sstream>

#include "gps/nmea_reader.h"

namespace varnix {
namespace sim {
namespace {

std::string At(long line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

bool IsName(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

std::string Attribute(const xmlNode* node, const char* name, bool* present) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  *present = value != nullptr;
  // xmlGetProp's result is freed here; *present tells a missing attribute apart from an empty one.
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

bool Degrees(const std::string& text, double low, double high, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = strtod(text.c_str(), &end);
  // strtod must use up the whole text. Trailing characters, NaN, infinity or a value outside [low,
  // high] are refused.
  return *end == 0 && isfinite(*value) && *value >= low && *value <= high;
}

// Days since 1970-01-01 of a date of the Gregorian calendar.
long DaysFromCivil(long year, unsigned month, unsigned day) {
  // March is counted as the first month, so a leap day falls at the year's end. Trace for
  // 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080; 4 * 146097 +
  // 135080 - 719468 = 0.
  year -= month <= 2;
  long era = (year >= 0 ? year : year - 399) / 400;
  unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long>(dayOfEra) - 719468;
}

bool Digits(const std::string& text, size_t at, size_t count, int* value) {
  // A field running past the text's end is refused before any character is read.
  if (at + count > text.size()) return false;
  *value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static const int KDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Example: 1900 is not a leap year and 2000 is, so 1900-02-29 is refused and 2000-02-29 passes.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : KDays[month - 1];
}

// "2024-10-01T10:00:00Z", with an optional fraction of digits and a "+hh:mm"
// or "-hh:mm" offset instead of "Z": seconds since 1970. Every field is
// digits (never "nan", a sign or a blank) and in its range.
bool IsoSeconds(const std::string& text, double* seconds) {
  int year, month, day, hour, minute, second;
  // The length check sits before the first direct index (text[4]) in this short-circuit chain, so
  // a short text is never read past its end.
  if (!Digits(text, 0, 4, &year) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, &month) ||
      text[7] != '-' || !Digits(text, 8, 2, &day) || text[10] != 'T' || !Digits(text, 11, 2, &hour) ||
      text[13] != ':' || !Digits(text, 14, 2, &minute) || text[16] != ':' || !Digits(text, 17, 2, &second))
    return false;
  // A second of 60 is let through as a leap second.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 60)
    return false;
  size_t at = 19;
  double fraction = 0;
  if (at < text.size() && text[at] == '.') {
    size_t first = ++at;
    // Each fraction digit is worth a tenth of the one before: ".25" gives 0.2 + 0.05 = 0.25. A dot
    // with no digits is refused below.
    for (double scale = 0.1; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
      fraction += (text[at] - '0') * scale;
    if (at == first) return false;
  }
  std::string zone = text.substr(at);
  int offset = 0;
  // No suffix at all is taken as UTC, the same as "Z".
  if (!zone.empty() && zone != "Z") {
    int zoneHours, zoneMinutes;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, &zoneHours) || zone[3] != ':' ||
        !Digits(zone, 4, 2, &zoneMinutes) || zoneHours > 14 || zoneMinutes > 59)
      return false;
    // The offset is subtracted: "10:00:00+02:00" becomes 08:00 UTC (offset 7200).
    offset = (zoneHours * 3600 + zoneMinutes * 60) * (zone[0] == '-' ? -1 : 1);
  }
  *seconds = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) * 86400 +
             hour * 3600 + minute * 60 + second + fraction - offset;
  return true;
}

std::string ChildText(const xmlNode* node, const char* name, const xmlNode** found) {
  *found = nullptr;
  // Only the first child element with the name counts; *found is set even when its text is empty,
  // so an empty time element is refused rather than taken as none.
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (!IsName(child, name)) continue;
    *found = child;
    xmlChar* content = xmlNodeGetContent(child);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    size_t first = text.find_first_not_of(" \t\r\n");
    size_t last = text.find_last_not_of(" \t\r\n");
    // Surrounding blanks are trimmed; an all-blank text gives "".
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
  }
  return "";
}

// Every element named `name` below node, in document order.
void Collect(const xmlNode* node, const char* name, std::vector<const xmlNode*>* found) {
  // Walks the siblings from node and goes down only into elements that do not match, so a match's
  // own descendants are not searched.
  for (const xmlNode* child = node; child != nullptr; child = child->next) {
    if (IsName(child, name)) found->push_back(child);
    else if (child->type == XML_ELEMENT_NODE) Collect(child->children, name, found);
  }
}

// Points and times in order: times relative to the first; all or none.
bool Finish(TTrack* track, const std::vector<double>& absolute, std::string* problem) {
  if (track->points.empty()) {
    *problem = "no points: neither a GPX track (trkpt or rtept) nor NMEA RMC sentences with a fix";
    return false;
  }
  if (track->points.size() > KMaxTrackPoints) {
    *problem = "more than " + std::to_string(KMaxTrackPoints) + " points";
    return false;
  }
  // GPX fills absolute only when every point had a time, and NMEA clears it when none did, so
  // timed means all points are timed.
  track->timed = !absolute.empty();
  track->seconds.assign(track->points.size(), 0);
  track->segments = 1;
  // A time that steps back (a receiver restarted, a clock set) starts a new
  // segment, played on from where the one before ended; two points at one
  // time are a pause, not a step back.
  for (size_t i = 1; track->timed && i < absolute.size(); ++i) {
    double step = absolute[i] - absolute[i - 1];
    if (step < 0) ++track->segments;
    // Example: absolute times 0, 10, 5, 7 give seconds 0, 10, 10, 12 and two segments.
    track->seconds[i] = track->seconds[i - 1] + (step > 0 ? step : 0);
  }
  return true;
}

// The first error (with its line) and whether an entity declaration stopped the parse; it lives on
// ParseGpxTrack's stack for one parse.
struct TXmlErrors {
  std::string first;
  bool declaresEntities = false;
};

// An entity's declaration ends the parse there: entities are never
// expanded, so that a small file cannot make a large document (a track
// needs none).
thread_local TXmlErrors* tParsing = nullptr;

// This hook gets only the parser context, so it finds the error record through tParsing.
// xmlStopParser makes xmlCtxtReadMemory return early.
void RefuseEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  xmlParserCtxtPtr parser = static_cast<xmlParserCtxtPtr>(context);
  TXmlErrors* errors = tParsing;
  if (errors->first.empty())
    errors->first = At(xmlSAX2GetLineNumber(context), "a GPX file that declares entities (a track needs none)");
  errors->declaresEntities = true;
  xmlStopParser(parser);
}

void KeepFirstError(void* context, xmlErrorPtr error) {
  TXmlErrors* errors = static_cast<TXmlErrors*>(context);
  // Only the first error at error level or above is kept; warnings are ignored.
  if (!errors->first.empty() || error == nullptr || error->level < XML_ERR_ERROR) return;
  std::string message = error->message != nullptr ? error->message : "malformed XML";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  errors->first = At(error->line, message);
}

}  // namespace

bool ParseGpxTrack(const std::string& text, TTrack* track, std::string* problem) {
  *track = TTrack();
  // XML has no zero bytes; the parser would take one for the end.
  size_t zero = text.find('\0');
  if (zero != std::string::npos) {
    *problem = At(1 + std::count(text.begin(), text.begin() + static_cast<long>(zero), '\n'), "a zero byte (XML has none)");
    return false;
  }
  TXmlErrors errors;
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr) {
    *problem = "no memory for the XML parser";
    return false;
  }
  // The pointer and the handler are set before parsing and cleared right after it, so no later
  // parse on this thread reaches this stack object.
  tParsing = &errors;
  context->sax->entityDecl = RefuseEntityDeclaration;
  xmlSetStructuredErrorFunc(&errors, KeepFirstError);
  // No network, no entities substituted (no XML_PARSE_NOENT) nor declared,
  // no DTD fetched: a track is data.
  xmlDocPtr document = xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), "track.gpx", nullptr,
                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // Restores libxml2's default error handling for the thread.
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  tParsing = nullptr;
  bool good = false;
  // The entity refusal is reported first, whether or not a document came back.
  if (errors.declaresEntities) {
    *problem = errors.first;
  } else if (document == nullptr) {
    *problem = errors.first.empty() ? "malformed XML" : errors.first;
  } else if (xmlDocGetRootElement(document) == nullptr || !IsName(xmlDocGetRootElement(document), "gpx")) {
    *problem = At(xmlDocGetRootElement(document) != nullptr ? xmlGetLineNo(xmlDocGetRootElement(document)) : 1,
                  "not a GPX document (its root element is not gpx)");
  } else {
    std::vector<const xmlNode*> points;
    // Track points are used when there are any; route points only otherwise.
    Collect(xmlDocGetRootElement(document), "trkpt", &points);
    if (points.empty()) Collect(xmlDocGetRootElement(document), "rtept", &points);
    std::vector<double> absolute;
    good = true;
    size_t timedPoints = 0;
    for (const xmlNode* point : points) {
      long line = xmlGetLineNo(point);
      bool hasLat, hasLon;
      std::string lat = Attribute(point, "lat", &hasLat), lon = Attribute(point, "lon", &hasLon);
      TGeoPoint p;
      if (!hasLat || !hasLon) {
        *problem = At(line, std::string(reinterpret_cast<const char*>(point->name)) + " without lat or lon");
      } else if (!Degrees(lat, -90, 90, &p.lat)) {
        *problem = At(line, "lat \"" + lat + "\" is no latitude from -90 to 90");
      } else if (!Degrees(lon, -180, 180, &p.lon)) {
        *problem = At(line, "lon \"" + lon + "\" is no longitude from -180 to 180");
      }
      const xmlNode* timeNode = nullptr;
      // The time is looked up only for a point whose coordinates passed. This relies on *problem
      // being empty at entry, as ParseTrack makes it.
      std::string time = problem->empty() ? ChildText(point, "time", &timeNode) : "";
      double seconds = 0;
      if (problem->empty() && timeNode != nullptr && !IsoSeconds(time, &seconds))
        *problem = At(xmlGetLineNo(timeNode), "time \"" + time + "\" is no ISO 8601 time (2024-10-01T10:00:00Z)");
      // The first bad point ends the loop, so only one problem is told.
      if (!problem->empty()) {
        good = false;
        break;
      }
      track->points.push_back(p);
      if (timeNode != nullptr) {
        ++timedPoints;
        absolute.push_back(seconds);
      }
    }
    // A mix of timed and untimed points cannot be placed on one timeline, so it is refused.
    if (good && timedPoints != 0 && timedPoints != points.size()) {
      *problem = "some points have a time and some do not: a recorded drive needs all or none";
      good = false;
    }
    // Finish also refuses a track with no points or more than KMaxTrackPoints.
    if (good) good = Finish(track, absolute, problem);
  }
  // The document and the context are freed on every path, including the refusals.
  if (document != nullptr) xmlFreeDoc(document);
  xmlFreeParserCtxt(context);
  return good;
}

bool ParseNmeaTrack(const std::string& text, TTrack* track, std::string* problem) {
  *track = TTrack();
  // The runtime's reader, as an application reads a receiver: junk, other
  // sentences and bad values are skipped and counted; a fix is an epoch
  // with a position (its mode, where told, 2D or 3D).
  CNmeaReader reader;
  std::vector<double> absolute;
  bool anyTimed = false, anyUntimed = false;
  // One entry per kept point, alongside points and absolute, so the untimed ones can be dropped
  // later.
  std::vector<char> hasTime;
  // Each fix's time: from the fix before it, by date and time where both
  // have them, else by the time of day (a step of more than half a day
  // back passed midnight); "absolute" adds the steps up.
  int64_t lastDated = -1;
  double lastOfDay = -1, sum = 0;
  auto take = [&](const TNmeaFix& fix) {
    ++track->epochs;
    // A fix needs a position and, when a mode is given, a 2D or 3D one; the other epochs are only
    // counted.
    bool hasFix = (fix.fields & ENmeaHasPosition) != 0 &&
                  (!(fix.fields & ENmeaHasMode) || fix.mode == ENmeaMode2D || fix.mode == ENmeaMode3D);
    if (!hasFix) {
      ++track->epochsWithoutFix;
      return;
    }
    // Points stop growing one past the limit, which is enough for Finish to refuse the log without
    // keeping all of it.
    if (track->points.size() > KMaxTrackPoints) return;
    TGeoPoint p;
    p.lat = fix.latitude;
    p.lon = fix.longitude;
    track->points.push_back(p);
    hasTime.push_back(fix.fields & ENmeaHasTime ? 1 : 0);
    if (!(fix.fields & ENmeaHasTime)) {
      anyUntimed = true;
      // A zero placeholder for an untimed fix; it is removed below if any other fix is timed.
      absolute.push_back(0);
      return;
    }
    anyTimed = true;
    int64_t dated = NmeaUnixMilliseconds(fix);
    double ofDay = fix.hour * 3600 + fix.minute * 60 + fix.second + fix.millisecond / 1000.0;
    // The first timed fix sets sum to 0; each later one adds its step from the one before.
    if (lastOfDay >= 0) {
      double step = ofDay - lastOfDay;
      // A negative NmeaUnixMilliseconds is taken as no date. Without dates, 23:59:59.5 followed by
      // 00:00:00.5 gives a step of -86399, which becomes +1 second.
      if (dated >= 0 && lastDated >= 0) step = static_cast<double>(dated - lastDated) / 1000;
      else if (step < -43200) step += 86400;
      else if (step > 43200) step -= 86400;
      sum += step;
    }
    lastOfDay = ofDay;
    lastDated = dated;
    absolute.push_back(sum);
  };
  TNmeaFix fix;
  size_t used = 0;
  // Feed returns how many bytes it used; the text is fed until all is used, taking fixes after
  // each feed.
  while (used < text.size()) {
    used += reader.Feed(text.data() + used, text.size() - used);
    while (reader.TakeFix(&fix)) take(fix);
  }
  while (reader.TakeFix(&fix)) take(fix);
  reader.Finish();  // the last epoch, and a last sentence without a line end
  while (reader.TakeFix(&fix)) take(fix);
  const TNmeaCounts& counts = reader.Counts();
  // The reader's skip counts are copied so SkippedText can report them.
  for (int kind = 0; kind < ENmeaSkipKinds; ++kind) track->skipped[kind] = counts.skipped[kind];
  track->takenWithoutChecksum = counts.takenWithoutChecksum;
  // Fixes without a time, in a log whose other fixes have one, cannot be
  // placed in its time: they are skipped (counted).
  if (anyTimed && anyUntimed) {
    // Compacts the timed fixes in place, keeping their order, and counts the dropped ones.
    size_t kept = 0;
    for (size_t i = 0; i < absolute.size(); ++i) {
      if (!hasTime[i]) {
        ++track->fixesWithoutTime;
        continue;
      }
      track->points[kept] = track->points[i];
      absolute[kept++] = absolute[i];
    }
    track->points.resize(kept);
    absolute.resize(kept);
  }
  // With no timed fix, an empty absolute makes Finish mark the track untimed.
  if (!anyTimed) absolute.clear();
  track->nmea = true;
  bool good = Finish(track, absolute, problem);
  // With no points, Finish's generic message is replaced by the epoch count and what was skipped,
  // e.g. "no fix to play: 0 fixes in 3 epochs; skipped 2 lines (...)".
  if (!good && track->points.empty()) {
    std::string skipped = SkippedText(*track);
    *problem = "no fix to play: 0 fixes in " + std::to_string(track->epochs) + (track->epochs == 1 ? " epoch" : " epochs") +
               (skipped.empty() ? "" : "; " + skipped);
  }
  return good;
}

std::string SkippedText(const TTrack& track) {
  size_t total = 0;
  std::string kinds;
  for (int kind = 0; kind < ENmeaSkipKinds; ++kind) {
    if (track.skipped[kind] == 0) continue;
    total += track.skipped[kind];
    kinds += std::string(kinds.empty() ? "" : ", ") + std::to_string(track.skipped[kind]) + " " + NmeaSkipName(kind);
  }
  // Singular or plural by count: "skipped 1 line (1 junk)".
  std::string text = total == 0 ? "" : "skipped " + std::to_string(total) + (total == 1 ? " line (" : " lines (") + kinds + ")";
  if (track.fixesWithoutTime != 0)
    text += std::string(text.empty() ? "" : ", ") + std::to_string(track.fixesWithoutTime) +
            (track.fixesWithoutTime == 1 ? " fix" : " fixes") + " without a time";
  // Epochs without a fix are told only when some points exist; the no-fix message already counts
  // the epochs.
  if (track.points.empty() || track.epochsWithoutFix == 0) return text;
  return text + (text.empty() ? "" : ", ") + std::to_string(track.epochsWithoutFix) +
         (track.epochsWithoutFix == 1 ? " epoch" : " epochs") + " without a fix";
}

bool ParseTrack(const std::string& text, TTrack* track, std::string* problem) {
  // Cleared here because the GPX loop tests *problem for emptiness to detect a bad point.
  problem->clear();
  if (text.size() > KMaxTrackBytes) {
    *problem = "larger than " + std::to_string(KMaxTrackBytes) + " bytes";
    return false;
  }
  // Skips blanks and the bytes of a UTF-8 byte order mark. An empty or all-blank text goes to the
  // NMEA parser and is refused there as having no fix.
  size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (first != std::string::npos && text[first] == '<') return ParseGpxTrack(text, track, problem);
  return ParseNmeaTrack(text, track, problem);
}

}  // namespace sim
}  // namespace varnix
