# ardvex_model_trial: the first load of a model file in a child process and
# the verdicts kept per file. Included from cli/CMakeLists.txt.
ardvex_library(ardvex_model_trial
  SOURCES
    src/engine/trial/model_trial.cpp
    src/engine/trial/trial_child.cpp
    src/engine/trial/trial_child_run.cpp
    src/engine/trial/trial_verdicts.cpp
  PUBLIC_DEPS ardvex_common ardvex_command_error ardvex_engine fmt::fmt)
target_include_directories(ardvex_model_trial PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/trial/model_trial_test.cpp
    tests/trial/trial_child_process_test.cpp
  DEPS ardvex_model_trial ardvex_test_support)
add_dependencies(ardvex_cli_tests ardvex_test_models)
# Batched with others, these would change which test files share a batch.
set_source_files_properties(tests/trial/trial_child_process_test.cpp tests/control/model_trial_process_test.cpp
  TARGET_DIRECTORY ardvex_cli_tests PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
