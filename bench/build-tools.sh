# Sourced by the bench scripts: builds lumpweld, the input generator, the
# floor program, the check of merged texture packs and the library that times
# fsync calls in a Release folder ($build, from $root) and sets $tool,
# $wadgen, $floor, $texturecheck and $fsynctime;
# $hashcheck is the check of the crafted -c contents, or empty when the
# compaction's hash is no longer the one it knows. The tests
# are left out of a new build folder, so that GoogleTest is not needed.
configure=(-S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMPWELD_BENCH=ON)
[ -f "$build/CMakeCache.txt" ] || configure+=(-DLUMPWELD_BUILD_TESTS=OFF)
cmake "${configure[@]}" >/dev/null
cmake --build "$build" -j 4 --target lumpweld lumpweld_wadgen lumpweld_floor lumpweld_texturecheck lumpweld_fsynctime >/dev/null
tool=$build/lumpweld
wadgen=$build/bench/lumpweld_wadgen
floor=$build/bench/lumpweld_floor
texturecheck=$build/bench/lumpweld_texturecheck
fsynctime=$build/bench/liblumpweld_fsynctime.so
hashcheck=$build/bench/lumpweld_hashcheck
rm -f "$hashcheck"
cmake --build "$build" -j 4 --target lumpweld_hashcheck >/dev/null 2>&1 || true
[ -x "$hashcheck" ] || hashcheck=
