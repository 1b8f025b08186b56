# The fuzz harnesses and the engine libraries each one drives (used by the
# fuzz build here and by the seed replay tests in tests/).
set(kova_fuzz_harnesses rci_chunk peer_stream sim_scene packet_store cal_tables archive_check rci_engine peer_engine)
set(fuzz_rci_chunk_libs kova_rci kova_lua)
set(fuzz_peer_stream_libs kova_framework)
set(fuzz_sim_scene_libs kova_platform)
set(fuzz_packet_store_libs kova_digital)
set(fuzz_cal_tables_libs kova_setup)
set(fuzz_archive_check_libs kova_setup)
# The two that run the whole engine in their process (engine_in_process.cpp)
# take its main and options too, and the peer simulator; their interpreter has
# no shell, file or exit access (harness_lua_libs.cpp).
set(kova_fuzz_engine_sources ${PROJECT_SOURCE_DIR}/tools/fuzz/engine_in_process.cpp
    ${PROJECT_SOURCE_DIR}/tools/fuzz/engine_main.cpp ${PROJECT_SOURCE_DIR}/tools/fuzz/harness_lua_libs.cpp
    ${PROJECT_SOURCE_DIR}/engine/options.cpp
    ${PROJECT_SOURCE_DIR}/engine/link_stamp.cpp)
foreach(harness rci_engine peer_engine)
  set(fuzz_${harness}_libs kova_command_tables kova_peersim)
  set(fuzz_${harness}_sources ${kova_fuzz_engine_sources})
endforeach()
