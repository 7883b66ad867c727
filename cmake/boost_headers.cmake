# Boost is used header-only, from the system's package. A cross build must not
# see the rest of /usr/include (the host's C library headers), so it gets a
# folder that holds nothing but a link to the Boost headers.
find_path(BOOST_INCLUDE_PARENT boost/version.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT BOOST_INCLUDE_PARENT)
  message(FATAL_ERROR "Boost headers not found; run scripts/setup.sh")
endif()
add_library(boost_headers INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(boost_only ${CMAKE_BINARY_DIR}/boost-only)
  file(MAKE_DIRECTORY ${boost_only})
  file(CREATE_LINK ${BOOST_INCLUDE_PARENT}/boost ${boost_only}/boost SYMBOLIC)
  target_include_directories(boost_headers SYSTEM INTERFACE ${boost_only})
else()
  target_include_directories(boost_headers SYSTEM INTERFACE ${BOOST_INCLUDE_PARENT})
endif()
