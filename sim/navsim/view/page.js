"use strict";
// The simulated device as varnix-navsim sees it: the town once from /town,
// then everything from the live stream /events ("state" when something
// changed, "car" four times a second). Every text shown comes from calls of
// other programs and is set as text, never as markup.
const SVG = "http://www.w3.org/2000/svg";
const $ = (id) => document.getElementById(id);
let project = null;

function svg(tag, attributes, parent) {
  const node = document.createElementNS(SVG, tag);
  for (const name in attributes) node.setAttribute(name, attributes[name]);
  if (parent) parent.appendChild(node);
  return node;
}
function element(tag, text, className, parent) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = text;
  if (className) node.className = className;
  if (parent) parent.appendChild(node);
  return node;
}
function fill(container, nodes) { container.replaceChildren(...nodes); }
function definitions(container, pairs) {
  const nodes = [];
  for (const [term, value] of pairs) nodes.push(element("dt", term), element("dd", value));
  fill(container, nodes);
}
function none(text) { return element("div", text, "none"); }
function categoryColour(name) {
  const palette = ["#d9534f", "#2f9e5b", "#8e44ad", "#e67e22", "#16a2b8", "#b5842b", "#d6336c", "#4b6fd1"];
  let hash = 0;
  for (const c of name) hash = (hash * 31 + c.codePointAt(0)) >>> 0;
  return palette[hash % palette.length];
}
function fixed(value, digits) { return Number(value).toFixed(digits); }

function drawTown(town) {
  const b = town.bounds;
  const kx = 111320 * Math.cos((b.south + b.north) / 2 * Math.PI / 180), ky = 110574, margin = 130;
  const width = (b.east - b.west) * kx, height = (b.north - b.south) * ky;
  $("map").setAttribute("viewBox", `${-margin} ${-margin} ${width + 2 * margin} ${height + 2 * margin}`);
  project = (lat, lon) => [Math.round((lon - b.west) * kx * 10) / 10, Math.round((b.north - lat) * ky * 10) / 10];
  const roads = $("roads"), labels = $("labels");
  for (const casing of [true, false]) {
    for (const road of town.roads) {
      const points = road.points.map((p) => project(p[0], p[1]).join(",")).join(" ");
      const main = road.roadClass <= 4;
      svg("polyline", {points, class: casing ? "road-casing" : "road" + (main ? " main" : ""),
                       "stroke-width": (main ? 30 : 20) + (casing ? 8 : 0)}, roads);
    }
  }
  // Streets running east-west are named along them at their west end;
  // those running north-south above the town, on two lines in turn.
  let avenues = 0;
  for (const road of town.roads) {
    const [x0, y0] = project(road.points[0][0], road.points[0][1]);
    const [x1, y1] = project(road.points[1][0], road.points[1][1]);
    const label = Math.abs(x1 - x0) > Math.abs(y1 - y0)
        ? svg("text", {x: Math.min(x0, x1) + 30, y: y0 + 42, class: "road-label"}, labels)
        : svg("text", {x: x0, y: avenues++ % 2 ? -26 : -66, "text-anchor": "middle", class: "road-label"}, labels);
    label.textContent = road.name;
  }
  const name = svg("text", {x: width, y: height + margin / 2 + 20, "text-anchor": "end", class: "town-name"}, labels);
  name.textContent = town.name;
  const scale = svg("g", {class: "scale", transform: `translate(0 ${height + margin / 2})`}, labels);
  svg("line", {x1: 0, y1: 0, x2: 200, y2: 0}, scale);
  svg("text", {x: 210, y: 10}, scale).textContent = "200 m";
}

function showCar(car) {
  const p = car.position;
  const [x, y] = project(p.lat, p.lon);
  $("car").setAttribute("transform", `translate(${x} ${y}) rotate(${p.heading})`);
  $("clock").textContent = `simulation time ${fixed(car.time, 1)} s`;
  definitions($("fix"), [
    ["latitude", `${fixed(p.lat, 6)}° (${p.latE6})`], ["longitude", `${fixed(p.lon, 6)}° (${p.lonE6})`],
    ["speed", `${fixed(p.speedKmh, 0)} km/h`], ["heading", `${fixed(p.heading, 0)}°`],
    ["satellites", p.satellites], ["street", p.street],
    ["GPS feed", gpsFeed ? `${gpsFeed} Hz, ${car.gpsEpochs} epochs` + (car.gpsDropped ? `, ${car.gpsDropped} dropped` : "")
                         : "not written by the navigator"]]);
}
let gpsFeed = 0;

function showRoute(route, itinerary) {
  const line = $("route"), stops = [];
  line.setAttribute("points", route ? route.points.map((p) => project(p[0], p[1]).join(",")).join(" ") : "");
  line.dataset.kind = route ? route.kind : "none";
  itinerary.stopovers.forEach((stop, i) => {
    const [x, y] = project(stop.lat, stop.lon);
    const group = svg("g", {class: "stopover" + (i + 1 === itinerary.current ? " current" : ""),
                            transform: `translate(${x} ${y})`});
    svg("circle", {r: 28}, group);
    svg("text", {}, group).textContent = i + 1;
    svg("title", {}, group).textContent = stop.name;
    stops.push(group);
  });
  fill($("stopovers"), stops);
  const info = [];
  if (!route) info.push(none("no route: the car stands"));
  else {
    const what = route.kind === "loop" ? "the loop round the town" : `to ${route.name || "the destination"}`;
    info.push(element("div", `Driving ${what}`));
    info.push(element("div", route.arrived ? "arrived"
        : `${fixed(route.remainingMetres / 1000, 2)} km, ${fixed(route.remainingSeconds / 60, 1)} min to go`));
  }
  fill($("route-info"), info);
  fill($("itinerary"), itinerary.stopovers.map((stop, i) =>
      element("li", stop.name, i + 1 === itinerary.current ? "current" : "")));
}

function showPlaces(state) {
  const stars = [], favourites = [];
  for (const f of state.favorites) {
    const [x, y] = project(f.lat, f.lon);
    const group = svg("g", {class: "favorite", transform: `translate(${x} ${y})`});
    svg("polygon", {points: "0,-36 10,-12 36,-11 16,6 23,32 0,19 -23,32 -16,6 -36,-11 -10,-12"}, group);
    svg("text", {x: 42, y: 12, class: "place-label"}, group).textContent = f.name;
    stars.push(group);
    favourites.push(element("div", `${f.number}: ${f.name}` + (f.address ? ` (${f.address})` : "")));
  }
  fill($("favorites"), stars);
  fill($("favorite-list"), favourites.length ? favourites : [none("none")]);

  const marks = [];
  for (const poi of state.pois) {
    const [x, y] = project(poi.lat, poi.lon);
    const group = svg("g", {class: "poi" + (poi.shown ? "" : " hidden"), transform: `translate(${x} ${y})`});
    group.dataset.name = poi.name;
    group.dataset.category = poi.category;
    svg("circle", {r: 22, fill: categoryColour(poi.category)}, group);
    svg("text", {x: 30, y: 12, class: "place-label"}, group).textContent = poi.name;
    svg("title", {}, group).textContent = `${poi.category}: ${poi.name}` + (poi.description ? ` (${poi.description})` : "");
    marks.push(group);
  }
  fill($("pois"), marks);
  const categories = state.poiCategories.map((category) => {
    const row = element("div", null, category.shown ? "" : "hidden-category");
    const swatch = element("span", null, "swatch", row);
    swatch.style.background = categoryColour(category.name);
    row.append(`${category.name}: ${category.count} ` + (category.shown ? "shown" : "hidden"));
    const names = state.pois.filter((poi) => poi.category === category.name).map((poi) => poi.name).join(", ");
    if (names) element("div", names, "none", row);
    return row;
  });
  fill($("poi-list"), categories.length ? categories : [none("none")]);
}

function showScreens(state) {
  const flash = state.flash;
  fill($("flash"), flash ? [element("div", flash.text, "flash"),
                            element("div", `number ${flash.duration}, at ${fixed(flash.at, 1)} s`, "none")]
                         : [none("none yet")]);
  const ui = state.customUI;
  if (!ui.started && !ui.call) { fill($("custom-ui"), [none("not started")]); return; }
  const dialog = element("div", null, "dialog");
  element("div", ui.title || "(no title)", "title", dialog);
  element("div", ui.text || "(no text)", "body", dialog);
  element("div", `screen ${ui.screen}` + (ui.started ? "" : ", stopped"), "call", dialog);
  if (ui.call) {
    element("div", `call ${ui.call.number}: ${ui.call.text} — ` +
        (ui.call.state === "pending" ? `pending (${ui.call.pendingPolls} busy polls left)` : "answered \"done\""),
        "call", dialog);
  }
  fill($("custom-ui"), [dialog]);
}

function showCalls(state) {
  const limits = state.limits;
  const rows = state.calls.slice().reverse().map((call) => {
    const code = parseInt(call.reply, 10);
    const row = element("tr", null, (call.written ? "" : "unwritten") + (code === 0 ? "" : " error"));
    element("td", call.number, "number", row);
    element("td", fixed(call.at, 2), "at", row);
    element("td", call.caller, "", row);
    element("td", call.request.join("|") + "|", "request", row);
    const reply = element("td", (call.scripted ? "(script) " : "") + call.reply, "reply", row);
    if (call.cut) {
      element("span", ` (cut: fields kept to ${limits.textBytes} bytes, the reply to ${limits.logReplyBytes})`,
              "cut", reply);
    }
    element("td", call.micros, "micros", row);
    return row;
  });
  fill($("calls"), rows);
  $("log-title").textContent = state.counters.calls > state.calls.length
      ? `Last ${state.calls.length} of ${state.counters.calls} calls (newest first)` : "Last calls (newest first)";
  const c = state.counters;
  definitions($("counters"), [["calls", c.calls], ["error replies", c.errorReplies],
      ["unwritten replies", c.unwrittenReplies], ["viewers", c.viewers], ["internet", state.internetOpen ? "open" : "closed"],
      ["external GPS", state.externalGps ? "on" : "off"],
      ["texts cut", limits.textsCut ? `${limits.textsCut} (kept to ${limits.textBytes} bytes)` : "none"]]);
}

// Where a list is full, the page says so: what was refused, and the room.
function showLimits(limits) {
  fill($("poi-limit"), limits.poisRefused
      ? [element("div", `full: ${limits.poisRefused} refused (room for ${limits.pois} points in ` +
                        `${limits.poiCategories} categories)`, "cut")] : []);
  fill($("itinerary-limit"), limits.itinerariesRefused
      ? [element("div", `${limits.itinerariesRefused} itineraries not saved (room for ${limits.savedItineraries})`,
                 "cut")] : []);
}

function showState(state) {
  gpsFeed = state.gps.feed ? state.gps.rate : 0;
  $("server").textContent = state.server;
  showRoute(state.route, state.itinerary);
  showPlaces(state);
  showScreens(state);
  showCalls(state);
  showLimits(state.limits);
  showCar({time: state.time, position: state.position, gpsEpochs: state.counters.gpsEpochs,
           gpsDropped: state.counters.gpsDropped});
  document.body.dataset.live = "1";
}

function setStatus(text, className) {
  $("status").textContent = text;
  $("status").className = className;
}

function listen() {
  const events = new EventSource("/events");
  events.addEventListener("state", (event) => showState(JSON.parse(event.data)));
  events.addEventListener("car", (event) => showCar(JSON.parse(event.data)));
  events.onopen = () => setStatus("live", "live");
  events.onerror = () => setStatus("navigator gone: reconnecting", "down");
}

fetch("/town")
  .then((response) => response.json())
  .then((town) => { drawTown(town); listen(); })
  .catch((error) => setStatus(`cannot load the town: ${error}`, "down"));
