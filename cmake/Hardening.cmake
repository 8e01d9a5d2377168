# Debian's default hardening (dpkg-buildflags with hardening=+all), applied to every build the
# package can come from: fortified calls, a strong stack protector, stack clash and control-flow
# protection, format strings checked, position-independent executables, full RELRO and immediate
# binding. Sanitizer and fuzzing builds leave it out: AddressSanitizer checks every access itself,
# and the fortified *_chk calls would bypass its interceptors.
if(TESKARO_SANITIZE)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Stack clash and control-flow protection exist where the processor has them (control flow: x86).
include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "TESKARO_HAS${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known})
    add_compile_options(${flag})
  endif()
endforeach()
# _FORTIFY_SOURCE needs the optimiser: glibc warns, and -Werror stops, an unoptimised build.
add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro LINKER:-z,now)
