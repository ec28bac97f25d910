# Delay-import libraries for the Windows build: a program linked with one loads the DLL on
# the first call of one of its functions instead of at start. Under Wine every DLL loaded
# at start costs milliseconds, and the hand-over without an update calls none of the
# window's or the signature checks' DLLs. The library is made from the names the MinGW
# import library defines; the loader (__delayLoadHelper2) comes with MinGW-w64's runtime.
#
# tolvik_delay_import(OUT_VAR DLL...): sets OUT_VAR to the delay-import libraries of the
# DLLs (user32, crypt32, ...), made at configure time in <build>/delay-import.
function(tolvik_delay_import out_var)
  set(dir ${CMAKE_BINARY_DIR}/delay-import)
  file(MAKE_DIRECTORY ${dir})
  set(libraries "")
  foreach(dll IN LISTS ARGN)
    find_library(TOLVIK_IMPORT_LIB_${dll} NAMES ${dll} REQUIRED)
    set(out ${dir}/lib${dll}_delay.a)
    if(NOT EXISTS ${out} OR ${TOLVIK_IMPORT_LIB_${dll}} IS_NEWER_THAN ${out})
      execute_process(COMMAND ${CMAKE_NM} ${TOLVIK_IMPORT_LIB_${dll}} OUTPUT_VARIABLE symbols
                      RESULT_VARIABLE rc ERROR_QUIET)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "cannot list ${TOLVIK_IMPORT_LIB_${dll}}")
      endif()
      # Each function of the DLL has an import pointer "__imp_<name>" (type I).
      string(REGEX MATCHALL "[ \t]I __imp_[A-Za-z0-9_@?$]+" entries "${symbols}")
      list(TRANSFORM entries REPLACE "^[ \t]I __imp_" "")
      list(REMOVE_DUPLICATES entries)
      list(LENGTH entries count)
      if(count EQUAL 0)
        message(FATAL_ERROR "no functions found in ${TOLVIK_IMPORT_LIB_${dll}}")
      endif()
      list(JOIN entries "\n" exports)
      file(WRITE ${dir}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
      execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${dir}/${dll}.def --dllname ${dll}.dll
                              --output-delaylib ${out}
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dlltool could not make ${out}")
      endif()
    endif()
    list(APPEND libraries ${out})
  endforeach()
  set(${out_var} ${libraries} PARENT_SCOPE)
endfunction()
