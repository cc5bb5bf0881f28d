# Builds reuse each other's objects through ccache where it is installed: the
# release build, the package builds (deb, headless, wheel) and a second clone
# compile the same sources with the same flags. Paths under the source folder
# are hashed relative to the build folder, so two build folders at the same
# depth (build/release, build/deb, …) share their objects. A launcher given by
# the caller (-D or the environment) is left as it is.
find_program(ORVANTA_CCACHE ccache)
if(ORVANTA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(ccache_settings CCACHE_BASEDIR=${CMAKE_SOURCE_DIR})
    # Without the build folder in the hash, debug information may name the
    # folder an object was first built in: only builds without it share.
    if(NOT CMAKE_CXX_FLAGS MATCHES "(^| )-g" AND NOT CMAKE_BUILD_TYPE MATCHES "Deb")
        list(APPEND ccache_settings CCACHE_NOHASHDIR=true)
    endif()
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${ccache_settings} ${ORVANTA_CCACHE})
endif()
