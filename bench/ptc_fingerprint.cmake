# The stored hash of the PTC receive path, at each vector level (a level the
# processor lacks runs as the widest it has).
foreach(level IN ITEMS scalar avx2 avx512)
  add_test(NAME PtcFingerprint.${level} COMMAND bench_${name} --level ${level} --check)
endforeach()
