# kalvora_service_fixture(<name> <folder> <script> <start timeout> <stop timeout> <out-var>):
# registers, once per build tree, the CTest fixture <name> (tests <name>.start and <name>.stop
# running `<script> start|stop <dir>`) and sets <out-var> to <dir>,
# /tmp/<folder>-<12 hex digits of the build tree>: outside the build tree, which a service's
# system user may not be able to reach, and one per build tree, so that two build trees can
# test at the same time.
function(kalvora_service_fixture name folder script start_timeout stop_timeout out_var)
  string(MD5 tree "${PROJECT_BINARY_DIR}")
  string(SUBSTRING "${tree}" 0 12 tree)
  set(dir /tmp/${folder}-${tree})
  get_property(done GLOBAL PROPERTY KALVORA_SERVICE_FIXTURE_${name})
  if(NOT done)
    set_property(GLOBAL PROPERTY KALVORA_SERVICE_FIXTURE_${name} TRUE)
    add_test(NAME ${name}.start COMMAND ${script} start ${dir})
    add_test(NAME ${name}.stop COMMAND ${script} stop ${dir})
    set_tests_properties(${name}.start PROPERTIES FIXTURES_SETUP ${name} TIMEOUT ${start_timeout})
    set_tests_properties(${name}.stop PROPERTIES FIXTURES_CLEANUP ${name} TIMEOUT ${stop_timeout})
  endif()
  set(${out_var} ${dir} PARENT_SCOPE)
endfunction()
