// A stand-in for a command started by a program under test: records how it was
// started into a file of its own in $NIXA_TEST_STARTS, then ends, or waits while
// a file named "hold" lies there. One file per start, so the test counts starts.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

int main(int argc, char* argv[])
{
    const char* folder = std::getenv("NIXA_TEST_STARTS");
    if (!folder)
        return 2;
    std::string record;
    for (int i = 1; i < argc; ++i)
        record += std::string("arg ") + argv[i] + "\n";
    for (const char* name : {"NIXA_CHANNEL", "NIXA_RXTIME", "NIXA_RECORD", "NIXA_SUPPRESSED"}) {
        const char* value = std::getenv(name);
        record += std::string(name) + (value ? "=" + std::string(value) : " unset") + "\n";
    }
    struct sigaction pipe {};
    sigaction(SIGPIPE, nullptr, &pipe);
    record += std::string("SIGPIPE ") + (pipe.sa_handler == SIG_IGN ? "ignored" : "default") + "\n";
    record += std::string("own process group ") + (getpgrp() == getpid() ? "yes" : "no") + "\n";
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    record += "input " + input;

    const std::string name = std::string(folder) + "/start-" + std::to_string(getpid());
    std::ofstream(name + ".tmp", std::ios::binary) << record;
    std::rename((name + ".tmp").c_str(), name.c_str());
    std::cout << "stand-in output" << std::endl;

    const std::string hold = std::string(folder) + "/hold";
    for (int i = 0; i < 3000 && access(hold.c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}
