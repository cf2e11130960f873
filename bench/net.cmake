# Download and extraction throughput against curl and bsdtar.
add_executable(download_bench ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp)
target_link_libraries(download_bench PRIVATE fenrow_test_support)
add_executable(unrar_bench ${CMAKE_CURRENT_LIST_DIR}/unrar_bench.cpp)
target_link_libraries(unrar_bench PRIVATE fenrow_test_support)
