# SPDX-License-Identifier: MIT
# sconto built as the Debian package builds it, for the Debian architecture DEB_HOST_ARCH (a
# cache variable, else the environment's, else this machine's): the compiler flags that
# dpkg-buildflags gives for it under debian/rules' maintainer options, and for another
# architecture its cross compiler, with qemu-user to run the tests on the cross toolchain's own
# C library (or this machine's, where that has none); i386 on amd64 runs without it.
if(NOT DEB_HOST_ARCH)
  set(DEB_HOST_ARCH "$ENV{DEB_HOST_ARCH}")
endif()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE build_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT DEB_HOST_ARCH)
  set(DEB_HOST_ARCH ${build_arch})
endif()
set(DEB_HOST_ARCH ${DEB_HOST_ARCH} CACHE STRING "The Debian architecture to build for")
# The compiler checks run this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DEB_HOST_ARCH)

# debian/rules says which hardening the package asks for; it is said nowhere else.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../debian/rules maintainer_options
     REGEX "^export DEB_BUILD_MAINT_OPTIONS = ")
string(REPLACE "export DEB_BUILD_MAINT_OPTIONS = " "" maintainer_options "${maintainer_options}")
foreach(flags CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${DEB_HOST_ARCH}
                          DEB_BUILD_MAINT_OPTIONS=${maintainer_options} dpkg-buildflags --get ${flags}
                  OUTPUT_VARIABLE ${flags} OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# debhelper's cmake build system puts the preprocessor's flags with the compiler's too.
set(CMAKE_CXX_FLAGS_INIT "${CPPFLAGS} ${CXXFLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${LDFLAGS}")

if(NOT DEB_HOST_ARCH STREQUAL build_arch)
  # Its warning that no compiler for the architecture is installed yet is beside the point.
  foreach(field GNU_TYPE GNU_CPU)
    execute_process(COMMAND dpkg-architecture -a ${DEB_HOST_ARCH} -qDEB_HOST_${field}
                    OUTPUT_VARIABLE ${field} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${GNU_CPU})
  set(CMAKE_CXX_COMPILER ${GNU_TYPE}-g++)
  # qemu-user names the processor as the GNU type does, but for i386 and little-endian POWER.
  string(REGEX REPLACE "^i[3-6]86$" "i386" qemu ${GNU_CPU})
  string(REPLACE "powerpc64le" "ppc64le" qemu ${qemu})
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu} -L /usr/${GNU_TYPE})
  # amd64 runs i386 programs itself, on its own x87, a dozen times faster than qemu-i386: they
  # are started by the cross C library's loader, unless this machine's kernel runs no 32-bit
  # programs.
  set(loader /usr/${GNU_TYPE}/lib/ld-linux.so.2)
  if(DEB_HOST_ARCH STREQUAL "i386" AND build_arch STREQUAL "amd64" AND EXISTS ${loader})
    execute_process(COMMAND ${loader} --version RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      set(CMAKE_CROSSCOMPILING_EMULATOR ${loader} --library-path /usr/${GNU_TYPE}/lib)
    endif()
  endif()
endif()
