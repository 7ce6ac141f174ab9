# Tests of the client core. The end-to-end ones run the real client against the stand-in
# controller, each case in its own network namespace.
set(NORVAX_CLIENT_TEST_LIBS norvax::qmo norvax::middleware2 norvax::msgs spdlog::spdlog fmt::fmt
    Eigen3::Eigen Threads::Threads)

function(norvax_add_client_test name)
  norvax_add_test(${name} ${ARGN} LIBS ${NORVAX_CLIENT_TEST_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/client)
  if(TARGET norvax-robot-sim)
    target_compile_definitions(${name} PRIVATE NORVAX_SIM_EXE="$<TARGET_FILE:norvax-robot-sim>")
    add_dependencies(${name} norvax-robot-sim)
  endif()
endfunction()

norvax_add_client_test(qmo_client_float_data_test SOURCES client_float_data_test.cpp)
norvax_add_client_test(qmo_client_startup_test SOURCES client_startup_test.cpp DDS)
norvax_add_client_test(qmo_client_monitor_test SOURCES client_monitor_test.cpp DDS)
norvax_add_client_test(qmo_client_reconnect_test SOURCES client_reconnect_test.cpp DDS ONE_PROCESS)
norvax_add_client_test(qmo_timeliness_monitor_test SOURCES timeliness_monitor_test.cpp)
norvax_add_client_test(qmo_client_rpc_test SOURCES client_rpc_test.cpp DDS ONE_PROCESS)
norvax_add_client_test(qmo_client_states_test SOURCES client_states_test.cpp DDS)
# The burst of robot log lines again, on a host with Linux's stock receive-buffer limit
# (emulated for the test and its stand-in: the limit is the machine's, not the namespace's).
# A sanitizer's runtime must be loaded first, so not there.
if(NOT NORVAX_SANITIZE)
  add_library(norvax_stock_receive_buffer MODULE
              ${PROJECT_SOURCE_DIR}/tests/cpp/support/stock_receive_buffer.cpp)
  target_link_libraries(norvax_stock_receive_buffer PRIVATE ${CMAKE_DL_LIBS})
  add_test(NAME qmo_client_states_test_stock_receive_buffer
           COMMAND ${NORVAX_NETNS_RUN} env LD_PRELOAD=$<TARGET_FILE:norvax_stock_receive_buffer>
                   $<TARGET_FILE:qmo_client_states_test>
                   --gtest_filter=StreamTest.RobotLogBurstOfLongLinesArrivesWhole)
  set_tests_properties(qmo_client_states_test_stock_receive_buffer PROPERTIES TIMEOUT 120)
  add_dependencies(qmo_client_states_test norvax_stock_receive_buffer)
endif()
norvax_add_client_test(qmo_client_commands_test SOURCES client_commands_test.cpp DDS)
norvax_add_client_test(qmo_robot_control_test SOURCES robot_control_test.cpp DDS)
norvax_add_client_test(qmo_motion_commands_test SOURCES motion_commands_test.cpp DDS)
norvax_add_client_test(qmo_value_text_test SOURCES value_text_test.cpp)
norvax_add_client_test(qmo_operational_status_test SOURCES operational_status_test.cpp)
norvax_add_client_test(qmo_robot_params_test SOURCES robot_params_test.cpp DDS ONE_PROCESS)
norvax_add_client_test(qmo_robot_plans_test SOURCES robot_plans_test.cpp DDS ONE_PROCESS)
norvax_add_client_test(qmo_non_finite_test SOURCES non_finite_test.cpp DDS)
norvax_add_client_test(qmo_refusal_order_test SOURCES refusal_order_test.cpp DDS)

# The classes made from a Robot, end to end; the construction test takes a Robot apart.
foreach(test tools_work_coords devices_gripper_files robot_parts)
  norvax_add_client_test(qmo_${test}_test SOURCES ${test}_test.cpp DDS)
  target_include_directories(qmo_${test}_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
endforeach()

# The local model's engine, without DDS: physics identities on the stand-in's URDFs.
norvax_add_client_test(qmo_kdl_model_test SOURCES kdl_model_test.cpp)
target_link_libraries(qmo_kdl_model_test PRIVATE norvax::urdf_kdl orocos-kdl)
target_compile_definitions(qmo_kdl_model_test
  PRIVATE NORVAX_SIM_URDF_DIR="${PROJECT_SOURCE_DIR}/sim/urdf")
norvax_add_client_test(qmo_model_test SOURCES model_test.cpp DDS)
target_link_libraries(qmo_model_test PRIVATE norvax::urdf_kdl orocos-kdl tinyxml2::tinyxml2)
target_compile_definitions(qmo_model_test PRIVATE NORVAX_SIM_URDF_DIR="${PROJECT_SOURCE_DIR}/sim/urdf")

# The user's own files, saved without a robot.
norvax_add_client_test(qmo_local_files_test SOURCES local_files_test.cpp)
