# End-to-end tests of the shared sign-in in the shell: the page commands,
# the sign-out watch across two shells, and the command-line modes.
foreach(script commands watch modes)
  kelmo_add_e2e_test(e2e_signin_${script} ${CMAKE_CURRENT_LIST_DIR}/test_signin_${script}.py
    ENVIRONMENT ${shell_e2e_env} TIMEOUT 300)
endforeach()
