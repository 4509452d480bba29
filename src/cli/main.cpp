#include <csignal>
#include <iostream>

#include "cli/Driver.h"

int main(int argc, char** argv) {
    // A file-size limit must fail the write, not kill the process half-way
    // through a save: the save then cleans up and reports.
    std::signal(SIGXFSZ, SIG_IGN);
    return lumpweld::runLumpweld(argc, argv, std::cout);
}
