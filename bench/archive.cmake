# Extraction throughput against bsdtar.
add_executable(unrar_bench ${CMAKE_CURRENT_LIST_DIR}/unrar_bench.cpp)
target_link_libraries(unrar_bench PRIVATE fenrow_test_support)
