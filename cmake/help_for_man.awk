# Lays a program's --help text out the way help2man reads it, changing no
# word and no line's order (cmake/VarnixManPages.cmake runs it between the
# program and help2man):
#  - the usage's further forms, indented lines that start with the
#    program's name, become "  or: ..." lines, and an indented line that
#    only continues a usage line is joined to it;
#  - the continuation lines of an indented term's description
#    ("  --to SERVICE  call any service ...") are indented to the column at
#    which the description starts on the term's line, or to column 24 when
#    it starts on the next line (help2man takes a line indented by 20 or
#    more as a description).
#
#   awk -v program=NAME -f help_for_man.awk

function indent_of(line) { return match(line, /[^ ]/) - 1 }
function strip(line) { sub(/^ +/, "", line); return line }
function spaces(n,    s) { s = ""; while (n-- > 0) s = s " "; return s }

function flush_usage() {
  if (usage != "") print usage
  usage = ""
}

BEGIN { in_usage = 0; usage = ""; term_indent = -1; description_column = -1 }

# The usage: from "Usage:" to the first line that is empty or not indented.
in_usage && /^ +[^ ]/ {
  text = strip($0)
  if (index(text, program " ") == 1 || text == program) {
    flush_usage()
    usage = "  or: " text
  } else {
    usage = usage " " text
  }
  next
}
in_usage { flush_usage(); in_usage = 0 }
/^Usage: / { usage = $0; in_usage = 1; next }

{
  indent = indent_of($0)
  # A line within a term's description.
  if (term_indent >= 0 && indent > term_indent) {
    if (description_column < 0) description_column = indent < 20 ? 24 : indent
    print spaces(description_column) strip($0)
    next
  }
  term_indent = -1
  description_column = -1
  # A term: indented, a short name, then its description after two blanks
  # or on the next line.
  if (indent >= 1 && indent <= 10) {
    rest = substr($0, indent + 1)
    gap = match(rest, /  +[^ ]/)
    if (gap > 0 && gap <= 25) {
      term_indent = indent
      description_column = indent + gap + RLENGTH - 2
    } else if (gap == 0 && length(rest) <= 25) {
      term_indent = indent
    }
  }
  print
}

END { flush_usage() }
