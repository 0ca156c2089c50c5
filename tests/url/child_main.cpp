// child_main.cpp - the host program that the client-absent test runs in a
// child process, from a directory that holds its own copy of the driver's
// libraries (so that the Internet client is looked for only there).
//
// Usage: url_child URL [LIBWININET LIBDIR]. Opens URL as a document through
// the driver table and prints the result. With LIBWININET and LIBDIR given,
// it then copies LIBWININET into LIBDIR, beside the driver, and opens URL a
// second time: a driver that remembers the failed load still fails, one
// that tried the load again would now read the URL.
#include <cstdio>
#include <fstream>
#include <string>

#include "url/host.h"

int main(int argc, char **argv) {
    if (argc != 2 && argc != 4) return 2;
    std::printf("%d", urlhost::ReadDocument(argv[1], 0).open);
    if (argc == 4) {
        std::ifstream in(argv[2], std::ios::binary);
        std::ofstream out(std::string(argv[3]) + "/libwininet.so", std::ios::binary);
        out << in.rdbuf();
        out.close();
        if (!out) return 3;
        std::printf(" %d", urlhost::ReadDocument(argv[1], 0).open);
    }
    std::printf("\n");
    return 0;
}
