# Sourced by the bench scripts: builds lumpweld, the input generator, the
# floor program, the check of merged texture packs, the library that times
# fsync calls and the check of the crafted -c contents in a Release folder
# ($build, from $root) and sets $tool, $wadgen, $floor, $texturecheck,
# $fsynctime and $hashcheck. The tests are left out of a new build folder, so
# that GoogleTest is not needed.
configure=(-S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMPWELD_BENCH=ON)
[ -f "$build/CMakeCache.txt" ] || configure+=(-DLUMPWELD_BUILD_TESTS=OFF)
cmake "${configure[@]}" >/dev/null
cmake --build "$build" -j 4 --target lumpweld lumpweld_wadgen lumpweld_floor lumpweld_texturecheck lumpweld_fsynctime lumpweld_hashcheck >/dev/null
tool=$build/lumpweld
wadgen=$build/bench/lumpweld_wadgen
floor=$build/bench/lumpweld_floor
texturecheck=$build/bench/lumpweld_texturecheck
fsynctime=$build/bench/liblumpweld_fsynctime.so
hashcheck=$build/bench/lumpweld_hashcheck
