# The integration tests start the real engine binary.
add_dependencies(${target} kova-engine)
target_compile_definitions(${target} PRIVATE KOVA_ENGINE_PATH="$<TARGET_FILE:kova-engine>")

# A user's program on pyvisa (Debian's python3-pyvisa and python3-pyvisa-py).
add_test(NAME pyvisa_idn
         COMMAND /usr/bin/python3 ${dir}/pyvisa_idn.py $<TARGET_FILE:kova-engine> $<TARGET_FILE:peersim>)
set_tests_properties(pyvisa_idn PROPERTIES TIMEOUT 120)
