# Writes the trust anchors of the program with test settings: a release key
# made here with the release tool (its private half stays in WORK_DIR for the
# tests to sign with) and a loopback update origin. The product's own key and
# origin are never used for this.
#
#   cmake -DWORK_DIR=... -DRELEASE_TOOL=... -DORIGIN=... -DTEMPLATE=... -DOUTPUT=...
#         -P TestTrustAnchor.cmake
set(key_file "${WORK_DIR}/release-key.pem")
file(MAKE_DIRECTORY "${WORK_DIR}")
if(NOT EXISTS "${key_file}")
  execute_process(COMMAND "${RELEASE_TOOL}" keygen --out "${key_file}"
    RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "vexilo-release keygen failed")
  endif()
endif()
execute_process(COMMAND "${RELEASE_TOOL}" public-key "${key_file}"
  RESULT_VARIABLE status OUTPUT_VARIABLE public_key OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "vexilo-release public-key failed")
endif()
if(NOT public_key MATCHES "^[A-Za-z0-9+/=]+$" OR NOT ORIGIN MATCHES "^https://[A-Za-z0-9.:-]+$")
  message(FATAL_ERROR "unexpected test release key or origin: ${public_key} ${ORIGIN}")
endif()
set(ANCHOR_RELEASE_KEY_C "${public_key}")
set(ANCHOR_UPDATE_ORIGIN_C "${ORIGIN}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
