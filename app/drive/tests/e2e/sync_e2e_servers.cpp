// The servers of the end-to-end sync tests, started by hand for a trial of
// the installed program (built, not run by ctest):
//
//   sync_e2e_servers INSTALL USER_ROOT LOCAL CONTROL
//
// INSTALL is the program's install tree (scripts/run makes build/install),
// USER_ROOT the folder whose home/, data/, config/... the program is run
// with as its user's folders, LOCAL the folder that holds the sync's local
// folder LOCAL/A. The program must have run once in USER_ROOT, so that its
// data file exists, and must be down.
//
// It starts the user-level sshd on loopback whose forced command runs
// mirra from a sync pair's responder tree, and the API stand-in that answers
// the program's browse and sync set-up for a push of LOCAL/A to the
// responder's folder. The sshd's key goes into INSTALL/etc as the program's
// web key and the responder's docroot into INSTALL/bin/tvcp.scenario; both
// are put back as they were at the end. The account and its stopped task go
// into the program's data file. It prints the account, the responder's
// folder and the environment to run the program with, then takes commands,
// one a line, written into the FIFO it makes at CONTROL:
//
//   server-away   the responder's folder moved aside; the browse answers 404
//   server-back   the folder put back; the browse answers as before
//   grab FILE     the screen of $DISPLAY written as PNG to FILE
//   quit          everything it started is stopped (SIGTERM and SIGINT too)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "ApiStub.h"
#include "ChildProcess.h"
#include "DriveProcess.h"
#include "SyncE2ESetup.h"
#include "XDisplay.h"
#include "sync_pair.h"

namespace {

namespace fs = std::filesystem;
using Tavela::Testing::ApiStub;
using Tavela::Testing::SyncPair;

volatile sig_atomic_t g_quit = 0;

void onSignal(int) { g_quit = 1; }

// Without SA_RESTART, so that a blocked open or read of the FIFO returns.
void catchQuitSignals() {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT}) sigaction(signal, &action, nullptr);
}

// A file of the install tree changed for the trial and put back at the end.
class Borrowed {
public:
    explicit Borrowed(fs::path path) : m_path(std::move(path)), m_had(fs::exists(m_path)) {
        if (m_had) m_old = tvtest::readWhole(m_path.string());
    }
    ~Borrowed() {
        std::error_code ec;
        if (m_had)
            std::ofstream(m_path, std::ios::binary | std::ios::trunc) << m_old;
        else
            fs::remove(m_path, ec);
    }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;

private:
    fs::path m_path;
    bool m_had;
    std::string m_old;
};

const char* const kNotFound = R"({"error":{"code":404,"user_message":"Not found"}})";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " INSTALL USER_ROOT LOCAL CONTROL\n";
        return 2;
    }
    QCoreApplication app(argc, argv);
    const fs::path install = fs::absolute(argv[1]);
    const drivetest::DriveUser user(fs::absolute(argv[2]).string());
    const std::string folder = fs::absolute(argv[3]).string() + synce2e::kSelection;
    const std::string control = argv[4];
    // The records go into the file an earlier run made, never a new one.
    if (!fs::exists(install / "bin/TavelaDrive") || !fs::exists(user.dataFile())) {
        std::cerr << "needs an install tree and a data file the program made: " << install << ", " << user.dataFile()
                  << "\n";
        return 2;
    }
    catchQuitSignals();

    SyncPair pair(SyncPair::Transport::Ssh);
    if (!pair.Start_ssh_server()) {
        std::cerr << "sshd cannot run here: " << pair.Skip_reason() << "\n";
        return 1;
    }
    fs::create_directories(folder);
    fs::create_directories(pair.Remote());
    const Borrowed key(install / "etc/tavelaweb_id_dsa.openssh");
    const Borrowed scenario(install / "bin/tvcp.scenario");
    std::error_code ec;
    fs::copy_file(pair.Ssh_key(), install / "etc/tavelaweb_id_dsa.openssh", fs::copy_options::overwrite_existing, ec);
    chmod((install / "etc/tavelaweb_id_dsa.openssh").c_str(), 0600);
    std::ofstream(install / "bin/tvcp.scenario", std::ios::app) << "peer-remote-root " << pair.Root() << "/docroot\n";

    ApiStub stub;
    stub.route("POST", "/files/browse", 200, synce2e::browseAnswer(), synce2e::kJson);
    stub.route("POST", "/files/sync_setup", 200, synce2e::setupAnswer(folder, *pair.Ssh_server()), synce2e::kJson);
    const std::string account =
        synce2e::writeRecords(user.dataFile(), synce2e::nodeAccount(stub.baseUrl()), fs::path(folder).parent_path());
    if (account.empty()) {
        std::cerr << "the records could not be written to " << user.dataFile() << "\n";
        return 1;
    }

    std::cout << "account " << account << "\nlocal folder " << folder << "\nserver folder " << pair.Remote()
              << "\nresponder log " << pair.Root() << "/var/log\nsshd log " << pair.Ssh_server()->dir().path()
              << "/sshd.log\nrun the program with:\n";
    // On the X display of $DISPLAY, with its authority file.
    for (const std::string& entry : tvtest::onTheTestsDisplay(tvtest::userFolderEnvironment(user.root())))
        std::cout << "  " << entry << "\n";
    std::cout.flush();

    fs::remove(control, ec);
    if (mkfifo(control.c_str(), 0600) != 0) {
        std::perror("mkfifo");
        return 1;
    }
    const std::string away = pair.Remote() + ".away";
    while (!g_quit) {
        // Each writer's lines, then the next writer.
        std::ifstream in(control);
        std::string line;
        while (!g_quit && std::getline(in, line)) {
            ec.clear();
            if (line == "quit") {
                g_quit = 1;
            } else if (line == "server-away") {
                fs::rename(pair.Remote(), away, ec);
                stub.route("POST", "/files/browse", 404, kNotFound, synce2e::kJson);
            } else if (line == "server-back") {
                fs::rename(away, pair.Remote(), ec);
                stub.route("POST", "/files/browse", 200, synce2e::browseAnswer(), synce2e::kJson);
            } else if (line.rfind("grab ", 0) == 0) {
                const drivetest::XDisplay x;
                if (!x.ok() || !drivetest::XDisplay::keep(x.grabScreen(), QString::fromStdString(line.substr(5))))
                    ec = std::make_error_code(std::errc::io_error);
            } else {
                std::cerr << "unknown command: " << line << "\n";
                continue;
            }
            std::cout << line << (ec ? " (" + ec.message() + ")" : std::string()) << "\n" << std::flush;
        }
    }
    fs::remove(control, ec);
    std::cout << "stopping\n" << std::flush;
    return 0;
}
