# Sourced by the fuzzer runners: builds one fuzz target with clang in
# build/fuzz (from the repository root, the current folder).
#   build_fuzzer TARGET
build_fuzzer() {
  command -v clang++ >/dev/null || { echo "clang++ is needed (apt-get install -y clang)"; exit 2; }
  cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOVAK_FUZZ=ON -DTOVAK_TESTS=OFF >/dev/null
  cmake --build build/fuzz --target "$1" -j2
}
