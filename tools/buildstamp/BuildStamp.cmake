# Writes the build stamp (the day and the commit this build was made from) at every build; the
# file changes, and its one source is compiled again, only when the day or the commit does.
# Called with -DSOURCE_DIR= -DTEMPLATE= -DOUTPUT= -DQUENBY_APP_VERSION=.
string(TIMESTAMP quenby_build_date "%Y-%m-%d" UTC)
execute_process(COMMAND git rev-parse --short HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE quenby_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT quenby_commit)
  set(quenby_commit "unknown")
endif()
set(QUENBY_BUILD_STAMP "${quenby_build_date} (${quenby_commit})")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
