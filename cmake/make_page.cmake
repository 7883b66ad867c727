# Writes the dashboard page as the program serves it: INPUT with @VERSION@
# replaced by VERSION and @ICON_URL@ by the contents of ICON_URL_FILE, into
# OUTPUT. A page that lacks a placeholder fails the build, so an edit cannot
# silently drop the version or the icon.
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
file(READ "${ICON_URL_FILE}" icon_url)
string(STRIP "${icon_url}" icon_url)
fill("@ICON_URL@" "${icon_url}")
file(WRITE "${OUTPUT}" "${page}")
