// Test frame of the local-API client: a temporary data root and registry,
// the loopback stand-in as the program's local API with its "http.uri"
// written, the HTTP services in the container, and a process table of the
// test's own (an empty folder plus entries the test injects), so a real
// program running elsewhere on the machine never counts.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "CoreApi.h"
#include "ExtensionUi.h"
#include "HttpClient.h"
#include "ScopedEnv.h"
#include "ServiceContainer.h"
#include "TaskMemFixture.h"
#include "TempDir.h"
#include "os_process.h"
#include "plat_peer.h"
#include "plat_session.h"

namespace shelltest {

// A certificate handler that verifies every server and keeps the decisions
// the settings loader hands it, as the extension's own does.
class RecordingHostProfiles : public Tavela::Http::VerifyingHttpSecurityHandler, public Didez::HostProfileLoader {
public:
    void loadHostProfiles(const Didez::DriveSettings& settings) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_profiles = settings.securityHostProfiles.entries;
    }
    std::map<std::string, bool> hostProfiles() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_profiles;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, bool> m_profiles;
};

// The download-folder prompt answered from a script (cancelled without
// one); records the folders it was shown.
class ScriptedDownloadPrompt : public Didez::DownloadFolderPrompt {
public:
    void answerNext(const Answer& answer) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_answers.push_back(answer);
    }
    std::vector<std::string> shownFolders() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_shown;
    }
    Answer ask(const std::string& proposedFolder) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_shown.push_back(proposedFolder);
        if (m_answers.empty()) return {};
        Answer answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }

private:
    std::mutex m_mutex;
    std::deque<Answer> m_answers;
    std::vector<std::string> m_shown;
};

// The container's HTTP services as the extension has them.
inline void registerHttpServices() {
    using Tavela::Foundation::ServiceLocator;
    // libcurl is initialised once per process, whatever number of tests run.
    if (!ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>())
        ServiceLocator::registerFactory<Tavela::Http::CurlInitializer>(
            false, [](const std::string&) { return std::make_shared<Tavela::Http::CurlInitializer>(); });
    ServiceLocator::registerFactory<Tavela::Http::IHttpSecurityHandler>(
        false, [](const std::string&) { return std::make_shared<RecordingHostProfiles>(); });
    ServiceLocator::registerFactory<Tavela::Http::HttpClient>(
        true, [](const std::string&) { return std::make_shared<Tavela::Http::HttpClient>(); });
}

class CoreApiFixture : public TaskMemFixture {
protected:
    static constexpr uint32_t kProgramPid = 4242;
    static constexpr char kKey[] = "k-4a1f-secret";

    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        registerHttpServices();
        std::filesystem::create_directories(runDir());
        std::filesystem::create_directories(procRoot());
        writeUri(stub_.baseUrl() + "\n" + kKey);
    }
    void TearDown() override {
        tvos::clearInjectedProcesses();
        tvos::setCurrentProcessName("");
        plat_peer_set_resolver(nullptr);
        TaskMemFixture::TearDown();
    }

    // The program shows up in the test's process table.
    void programRuns() { tvos::injectProcess({kProgramPid, "TavelaDrive", "", plat_session_id()}); }

    Didez::CoreApi::Options options() const {
        Didez::CoreApi::Options o;
        o.libraryFile = dir_.file("root/bin/libtvdrive64.so");
        o.procRoot = procRoot();
        o.startupEvent = "Local\\TvDrive_Test_" + std::to_string(getpid());
        return o;
    }

    std::string dataRoot() const { return dir_.file("data") + "/Tavela/Tavela Didez"; }
    std::string runDir() const { return dataRoot() + "/var/run"; }
    std::string uriFile() const { return runDir() + "/http.uri"; }
    std::string procRoot() const { return dir_.file("procs"); }

    void writeUri(const std::string& content) const {
        std::ofstream out(uriFile(), std::ios::binary | std::ios::trunc);
        out << content;
    }

    TempDir dir_{"tvdrive_api"};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.file("data")};
    ScopedEnv registry_{"TV_REGISTRY_DIR", dir_.file("registry")};
    Tavela::Testing::ApiStub stub_;
};

}  // namespace shelltest
