# Authenticode signatures for the Windows build (osslsigncode). With a
# certificate and key in the cache, every shipped executable is signed right
# after it is linked and the installer package after it is built, so bin/,
# the packages launcher-publish makes from it and the MSI carry signatures.
set(LAUNCHER_CODESIGN_CERT "" CACHE FILEPATH "Code-signing certificate (PEM or DER, with its chain) for the Windows build")
set(LAUNCHER_CODESIGN_KEY "" CACHE FILEPATH "Private key of LAUNCHER_CODESIGN_CERT (PEM or DER)")
set(LAUNCHER_CODESIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of an encrypted LAUNCHER_CODESIGN_KEY")
set(LAUNCHER_CODESIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server; keeps signatures valid after the certificate expires")

if(LAUNCHER_CODESIGN_CERT OR LAUNCHER_CODESIGN_KEY)
  if(NOT WIN32)
    message(FATAL_ERROR "LAUNCHER_CODESIGN_CERT and LAUNCHER_CODESIGN_KEY sign the Windows build only")
  endif()
  if(NOT EXISTS "${LAUNCHER_CODESIGN_CERT}" OR NOT EXISTS "${LAUNCHER_CODESIGN_KEY}")
    message(FATAL_ERROR "LAUNCHER_CODESIGN_CERT and LAUNCHER_CODESIGN_KEY must both name existing files")
  endif()
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  set(LAUNCHER_CODESIGN ON)
else()
  set(LAUNCHER_CODESIGN OFF)
endif()

# Sets `out` to the COMMAND lines that sign `file` in place (nothing when the
# build has no certificate). osslsigncode writes a new file; it replaces the
# unsigned one only once it is complete.
function(launcher_sign_commands out file)
  if(NOT LAUNCHER_CODESIGN)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  set(options -certs ${LAUNCHER_CODESIGN_CERT} -key ${LAUNCHER_CODESIGN_KEY} -h sha256)
  if(LAUNCHER_CODESIGN_PASSWORD_FILE)
    list(APPEND options -readpass ${LAUNCHER_CODESIGN_PASSWORD_FILE})
  endif()
  if(LAUNCHER_CODESIGN_TIMESTAMP_URL)
    list(APPEND options -ts ${LAUNCHER_CODESIGN_TIMESTAMP_URL})
  endif()
  set(${out}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${file}.signed
      COMMAND ${OSSLSIGNCODE} sign ${options} -in ${file} -out ${file}.signed
      COMMAND ${CMAKE_COMMAND} -E rename ${file}.signed ${file}
      PARENT_SCOPE)
endfunction()

# Signs a target's file after every link.
function(launcher_sign_target target)
  launcher_sign_commands(commands $<TARGET_FILE:${target}>)
  if(commands)
    add_custom_command(TARGET ${target} POST_BUILD ${commands} VERBATIM)
  endif()
endfunction()
