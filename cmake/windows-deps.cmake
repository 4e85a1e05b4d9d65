# The Windows builds of zu's libraries, prepared by `scripts/build-windows --deps-only` in
# ZU_WINDOWS_DEPS (set by cmake/toolchain-mingw-w64.cmake). It defines the targets the Linux
# build gets from find_package, so a subsystem's CMakeLists.txt links the same names on both:
#   zu_re2, re2::re2                RE2, static
#   Boost::url                      Boost.URL: boost/url/src.hpp compiled once into a static
#                                   archive; do not include src.hpp in zu as well
#   Boost::headers                  Debian's Boost headers
#   fmt::fmt-header-only            Debian's fmt with FMT_HEADER_ONLY
#   nlohmann_json::nlohmann_json    Debian's nlohmann-json
# GoogleTest (GTest::gtest, GTest::gtest_main, GTest::gmock, GTest::gmock_main) is found by the
# usual find_package(GTest), which picks up the config installed in the same prefix.
if(NOT ZU_WINDOWS_DEPS OR NOT EXISTS "${ZU_WINDOWS_DEPS}/lib/libre2.a")
  message(FATAL_ERROR "no Windows libraries in '${ZU_WINDOWS_DEPS}': run scripts/build-windows --deps-only")
endif()

find_package(re2 CONFIG REQUIRED)
if(NOT TARGET zu_re2)
  add_library(zu_re2 INTERFACE)
  target_link_libraries(zu_re2 INTERFACE re2::re2)
endif()

set(Boost_INCLUDE_DIRS "${ZU_WINDOWS_DEPS}/include")
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${Boost_INCLUDE_DIRS}"
  INTERFACE_COMPILE_DEFINITIONS BOOST_ALL_NO_LIB)
add_library(Boost::url STATIC IMPORTED)
set_target_properties(Boost::url PROPERTIES
  IMPORTED_LOCATION "${ZU_WINDOWS_DEPS}/lib/libboost_url.a"
  INTERFACE_LINK_LIBRARIES Boost::headers)

add_library(fmt::fmt-header-only INTERFACE IMPORTED)
set_target_properties(fmt::fmt-header-only PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${ZU_WINDOWS_DEPS}/include"
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${ZU_WINDOWS_DEPS}/include")
