# cmake/help_for_man.awk, which lays a program's --help out for help2man,
# over a table of cases: each input, as the program prints it, and the text
# help2man is to get. No word may change, only where lines begin and end.
#   AWK_FILE   cmake/help_for_man.awk
#   WORK       a directory of the test's own
find_program(AWK awk REQUIRED)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

set(case_names)
macro(help_case name input expected)
  list(APPEND case_names ${name})
  set(input_${name} "${input}")
  set(expected_${name} "${expected}")
endmacro()

help_case(further_usage_forms
  "Usage: prog [--a] X\n       prog --list\n       prog --help\n\nText.\n"
  "Usage: prog [--a] X\n  or: prog --list\n  or: prog --help\n\nText.\n")
help_case(usage_that_goes_on_a_line_below
  "Usage: prog [--a A] [--b B]\n            [--c C]\n\nText.\n"
  "Usage: prog [--a A] [--b B] [--c C]\n\nText.\n")
help_case(description_continued_left_of_its_column
  "  --to SERVICE  call any service\n              under the name\n  --help      this text\n"
  "  --to SERVICE  call any service\n                under the name\n  --help      this text\n")
help_case(description_on_the_next_line
  "  --timeout SECONDS\n              give up when\n              no reply came\n"
  "  --timeout SECONDS\n                        give up when\n                        no reply came\n")
help_case(aligned_description_unchanged
  "  --rate HZ   epochs per second,\n              0.1 to 1000\n\nWithout LOGFILE it simulates.\n"
  "  --rate HZ   epochs per second,\n              0.1 to 1000\n\nWithout LOGFILE it simulates.\n")
help_case(prose_and_examples_unchanged
  "One line per exchange:\n  12:00:01.234 client -> VarnixNavigationServer pid 812 id 1\n    GetLocationInfoV01()\nText  with two blanks.\n"
  "One line per exchange:\n  12:00:01.234 client -> VarnixNavigationServer pid 812 id 1\n    GetLocationInfoV01()\nText  with two blanks.\n")

set(failures "")
foreach(name ${case_names})
  file(WRITE "${WORK}/${name}.txt" "${input_${name}}")
  execute_process(COMMAND "${AWK}" -v program=prog -f "${AWK_FILE}" "${WORK}/${name}.txt"
    RESULT_VARIABLE result OUTPUT_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT output STREQUAL expected_${name})
    string(APPEND failures "${name} (exit ${result}):\n--- got\n${output}--- expected\n${expected_${name}}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
