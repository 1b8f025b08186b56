# The integration tests start the real engine binary.
add_dependencies(${target} kova-engine)

# The digital transmitter looped into the receiver runs in bench real time end
# to end and holds each protocol for many seconds: two of these at once on a
# small machine starve each other's symbol streams. They run one at a time,
# beside the other tests; their chain (about five minutes) starts first.
set(lock_filter "*C4fskLoop*")

# A user's program on pyvisa (Debian's python3-pyvisa and python3-pyvisa-py).
add_test(NAME pyvisa_idn
         COMMAND /usr/bin/python3 ${dir}/pyvisa_idn.py $<TARGET_FILE:kova-engine> $<TARGET_FILE:peersim>)
set_tests_properties(pyvisa_idn PROPERTIES TIMEOUT 120)

# tools/rci.py against the engine, the build stamp and the engine's port checks.
add_test(NAME rci_tool
         COMMAND /usr/bin/python3 ${dir}/rci_tool.py $<TARGET_FILE:kova-engine> $<TARGET_FILE:peersim>
                 ${PROJECT_SOURCE_DIR}/tools/rci.py)
set_tests_properties(rci_tool PROPERTIES TIMEOUT 120)

# What scripts/run waits on before it says "ready" (tools/wait_ready.py).
add_test(NAME run_ready
         COMMAND /usr/bin/python3 ${dir}/run_ready.py $<TARGET_FILE:kova-engine> $<TARGET_FILE:peersim>
                 ${PROJECT_SOURCE_DIR}/tools/wait_ready.py)
set_tests_properties(run_ready PROPERTIES TIMEOUT 600)

# The factory calibration that scripts/run gives a new run root.
add_dependencies(${target} factorycal)
# factorycal takes minutes: its own test makes the tables before the tests
# that start from them, which would otherwise each hold a slot of a parallel
# run while they wait for the one that calibrates.
add_test(NAME FactoryTablesSetup.FactorycalMakesTheTables
         COMMAND ${target} --gtest_filter=FactoryTablesSetup.FactorycalMakesTheTables)
# It starts first, beside the loop tests, so the tests waiting for it do not
# end the run.
set_tests_properties(FactoryTablesSetup.FactorycalMakesTheTables PROPERTIES FIXTURES_SETUP factory_tables
                     ENVIRONMENT "KOVA_TEST_DATA=${dir}" COST 10000)
set(own_filter "FactoryTablesSetup.*")
set(fixture_filter "*ExampleScene.*:FactoryStart.*:*UserSession*.*:FreqFinderAsRun.*")
set(fixture_name factory_tables)
# The paths of this build (build_paths.h): the engine and factorycal binaries,
# where the tests that start from a calibrated instrument keep the tables
# factorycal made (once for each build of the tool and the engine), and the
# source tree the example scenes of scenes/ are read from. They live in one
# generated file, not on every file's command line, so that the other test
# files compile alike in every checkout and ccache shares them.
set(build_paths_cpp ${CMAKE_CURRENT_BINARY_DIR}/integration_build_paths.cpp)
file(GENERATE OUTPUT ${build_paths_cpp} CONTENT "#include \"integration/build_paths.h\"
namespace build_paths {
const char* const kEngine = \"$<TARGET_FILE:kova-engine>\";
const char* const kFactorycal = \"$<TARGET_FILE:factorycal>\";
const char* const kFactoryTables = \"${CMAKE_BINARY_DIR}/tests/factory-tables\";
const char* const kSourceDir = \"${PROJECT_SOURCE_DIR}\";
}  // namespace build_paths
")
target_sources(${target} PRIVATE ${build_paths_cpp})
set_source_files_properties(${build_paths_cpp} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
