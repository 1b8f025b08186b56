# The integration tests start the real engine binary.
add_dependencies(${target} kova-engine)
target_compile_definitions(${target} PRIVATE KOVA_ENGINE_PATH="$<TARGET_FILE:kova-engine>")
