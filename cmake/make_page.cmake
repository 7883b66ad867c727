# Writes the dashboard page as the program serves it: INPUT with @VERSION@
# replaced by VERSION, into OUTPUT. A page that lacks a placeholder fails the
# build, so an edit cannot silently drop the version.
cmake_minimum_required(VERSION 3.20)
file(READ "${INPUT}" page)

function(fill placeholder value)
  string(FIND "${page}" "${placeholder}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${INPUT} has no ${placeholder}")
  endif()
  string(REPLACE "${placeholder}" "${value}" page "${page}")
  set(page "${page}" PARENT_SCOPE)
endfunction()

fill("@VERSION@" "${VERSION}")
file(WRITE "${OUTPUT}" "${page}")
