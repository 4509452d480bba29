# Sourced by the bench scripts: builds lumpweld and the input generator in a
# Release folder ($build, from $root) and sets $tool and $wadgen. The tests
# are left out of a new build folder, so that GoogleTest is not needed.
configure=(-S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMPWELD_BENCH=ON)
[ -f "$build/CMakeCache.txt" ] || configure+=(-DLUMPWELD_BUILD_TESTS=OFF)
cmake "${configure[@]}" >/dev/null
cmake --build "$build" -j 4 --target lumpweld lumpweld_wadgen >/dev/null
tool=$build/lumpweld
wadgen=$build/bench/lumpweld_wadgen
