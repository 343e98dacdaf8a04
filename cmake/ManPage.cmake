cmake_minimum_required(VERSION 3.25)
# Writes OUT, the gzipped manual page of PROGRAM: help2man reads its --help and --version; each subcommand's
# own --help goes in a COMMANDS section, and EXTRA adds the sections no --help prints.
# cmake -DPROGRAM=... -DHELP2MAN=... -DGZIP=... -DEXTRA=... -DOUT=... -P ManPage.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${failed}")
endif()

# The subcommands are the lines after "Subcommands:" that start with a name.
string(FIND "${help}" "\nSubcommands:\n" at)
if(at LESS 0)
  message(FATAL_ERROR "${PROGRAM} --help lists no subcommands")
endif()
string(SUBSTRING "${help}" ${at} -1 listed)
string(REGEX MATCHALL "\n  [a-z][a-z-]* " names "${listed}")

set(commands "[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  execute_process(COMMAND ${PROGRAM} ${name} --help OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${PROGRAM} ${name} --help failed: ${failed}")
  endif()
  # As preformatted roff: backslashes escaped, and no line may start like a request.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(APPEND commands ".SS ${name}\n.nf\n${text}.fi\n")
endforeach()

get_filename_component(work ${OUT} DIRECTORY)
set(include ${work}/hourglass-road-commands.h2m)
file(WRITE ${include} "${commands}")
execute_process(COMMAND ${HELP2MAN} --no-info --section 6
    --name "a casual 3D runner where time is what you spend"
    --include ${include} --include ${EXTRA} --output ${work}/hourglass-road.6 ${PROGRAM}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()
execute_process(COMMAND ${GZIP} -9nf ${work}/hourglass-road.6 RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${work}/hourglass-road.6")
endif()
