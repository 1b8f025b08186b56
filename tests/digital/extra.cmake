# Independent Reed-Solomon encoder for the link-control test words.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KOVA_DIGITAL_REFS REQUIRED IMPORTED_TARGET itpp)
target_link_libraries(${target} PRIVATE PkgConfig::KOVA_DIGITAL_REFS)
