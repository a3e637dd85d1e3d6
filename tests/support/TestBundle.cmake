# Builds the program a second time with test settings, for tests that run it
# against signed envelopes: a release key made here with the release tool (its
# private half stays in WORK_DIR for the tests to sign with), a loopback update
# origin; the bundle identifier stays the product's, which the release tool
# checks manifests against. The product's own key and origin are never
# used for this.
#
# OUTER_CACHE is an initial cache with the outer build's compiler, launcher,
# build type and flags.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DOUTER_CACHE=... -DRELEASE_TOOL=...
#         -DORIGIN=... -DBUNDLE_ID=... -P TestBundle.cmake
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

execute_process(COMMAND "${CMAKE_COMMAND}" -C "${OUTER_CACHE}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build"
    "-DVEXILO_RELEASE_KEY=${public_key}"
    "-DVEXILO_UPDATE_ORIGIN=${ORIGIN}"
    "-DVEXILO_BUNDLE_ID=${BUNDLE_ID}"
    "-DVEXILO_FEED_URL="
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the test-settings build failed")
endif()
# One job: the outer build keeps the machine busy already, and its make
# cannot lend this one its job slots.
unset(ENV{MAKEFLAGS})
unset(ENV{MFLAGS})
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/build" --target Vexilo vexilo-update
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the test-settings program failed")
endif()
