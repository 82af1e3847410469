# Strips the ELF programs of the installed sample catalog (run at install time).
file(GLOB_RECURSE files "${TARVENOX_SAMPLE_INSTALLED}/*")
foreach(f IN LISTS files)
  file(READ "${f}" head LIMIT 4 HEX)
  if(head STREQUAL "7f454c46")
    execute_process(COMMAND "${TARVENOX_STRIP}" --strip-unneeded --remove-section=.comment --remove-section=.note "${f}"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot strip ${f}")
    endif()
  endif()
endforeach()
