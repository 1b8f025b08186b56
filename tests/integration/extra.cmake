# The integration tests start the real engine binary.
add_dependencies(${target} kova-engine)
target_compile_definitions(${target} PRIVATE KOVA_ENGINE_PATH="$<TARGET_FILE:kova-engine>")

# The digital transmitter looped into the receiver runs in bench real time end
# to end: with every core taken by other tests the symbol stream starves and the
# receiver loses lock, so these run alone.
set(serial_filter "*C4fskLoop*")

# A user's program on pyvisa (Debian's python3-pyvisa and python3-pyvisa-py).
add_test(NAME pyvisa_idn
         COMMAND /usr/bin/python3 ${dir}/pyvisa_idn.py $<TARGET_FILE:kova-engine> $<TARGET_FILE:peersim>)
set_tests_properties(pyvisa_idn PROPERTIES TIMEOUT 120)

# tools/rci.py against the engine, the build stamp and the engine's port checks.
add_test(NAME rci_tool
         COMMAND /usr/bin/python3 ${dir}/rci_tool.py $<TARGET_FILE:kova-engine> $<TARGET_FILE:peersim>
                 ${PROJECT_SOURCE_DIR}/tools/rci.py)
set_tests_properties(rci_tool PROPERTIES TIMEOUT 120)

# The factory calibration that scripts/run gives a new run root.
add_dependencies(${target} factorycal)
target_compile_definitions(${target} PRIVATE KOVA_FACTORYCAL_PATH="$<TARGET_FILE:factorycal>")
# Where the tests that start from a calibrated instrument keep the tables
# factorycal made (once for each build of the tool and the engine).
target_compile_definitions(${target} PRIVATE KOVA_FACTORY_TABLES_DIR="${CMAKE_BINARY_DIR}/tests/factory-tables")
# factorycal takes minutes: its own test makes the tables before the tests
# that start from them, which would otherwise each hold a slot of a parallel
# run while they wait for the one that calibrates.
add_test(NAME FactoryTablesSetup.FactorycalMakesTheTables
         COMMAND ${target} --gtest_filter=FactoryTablesSetup.FactorycalMakesTheTables)
set_tests_properties(FactoryTablesSetup.FactorycalMakesTheTables PROPERTIES FIXTURES_SETUP factory_tables
                     ENVIRONMENT "KOVA_TEST_DATA=${dir}")
set(own_filter "FactoryTablesSetup.*")
set(fixture_filter "*ExampleScene.*:FactoryStart.*")
set(fixture_name factory_tables)
# The example scenes of scenes/ are read from the source tree.
target_compile_definitions(${target} PRIVATE KOVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
