// What the stand-in's modes share: the command line it was given, parsed
// once for every mode, and the small helpers around it (the environment, the
// record's name, a connection to a loopback port).
#pragma once

#include <string>
#include <vector>

#include "tvcp_wire.h"

namespace tvcp {

struct Options {
    std::string mgmtPort;
    std::string userStr;
    std::string mode = "send";
    std::string host, user;
    bool dest64 = false;
    bool hasDestination = false;
    std::string destination;
    std::string sourcePrefix;
    std::string fileList, filePairList;
    std::string manifest, manifestPath;
    std::string fileCrypt;
    std::string checksum;
    std::string targetRate, minRate, policy, priority, tcpPort, cipher;
    bool noEncryption = false;
    bool keepalive = false;
    // The receiving side gives the file the source's access / modification time.
    bool preserveAccessTime = false, preserveModificationTime = false;
    // A job of the sync side: the local half of a pair of programs.
    bool subprocessMode = false;
    // -S: the command that starts the peer half on the other host.
    std::string remoteCommand;
    // The peer half: the local half's link port (set only on the peer half).
    std::string syncPeerPort;
    std::vector<std::string> keys;
    std::vector<std::string> unknown;
};

Options parse(int argc, char** argv);

std::string base64Decode(const std::string& in);
// A variable of the environment, empty when it is not set.
std::string getenvText(const char* name);
// Leading digits of a rate ("10000", "80p", "50%").
std::string rateNumber(const std::string& v);
// True when a component of the path is "..".
bool hasDotDot(const std::string& path);
// Opens the record beside the program; false when none could be made.
bool openRecord(Record& rec, const std::string& dir, const std::string& userStr);
// A TCP connection to 127.0.0.1 at the port (a leading "s" is dropped), with
// Nagle off; -1 when the port is not a number in range or nobody answers.
int connectLoopback(std::string port);

// Writes all of bytes to the socket, again after a signal; false when the
// peer is gone or the write fails.
bool sendAll(int fd, const std::string& bytes);

}  // namespace tvcp
