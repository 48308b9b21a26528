#include "sync_drex_mgr.h"

#include "DrexManager.h"
#include "tvplatform/tv_sem.h"

namespace {
// The transfer program's name in its folder; this platform has no
// executable suffix.
constexpr const char* TVCP_NAME = "tvcp";
}  // namespace

Sync_drex_mgr::Sync_drex_mgr(const std::string& tvcp_dir, const std::string& sync_port_dir, int32_t debug_level,
                             tv_sem* start_gate)
    : logger_(new Sync_logger("Sync_drex_mgr")),
      tvcp_dir_(tvcp_dir),
      sync_port_dir_(sync_port_dir),
      debug_level_(debug_level),
      start_gate_(start_gate) {
    if (!tvcp_dir_.empty()) {
        const std::string path = tvcp_dir_ + (tvcp_dir_.back() == '/' ? "" : "/") + TVCP_NAME;
        Tavela::DrexManager::SetTvcpPath(path.c_str());
    }
}

Sync_drex_mgr::~Sync_drex_mgr() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a manager this wrapper started is ended: the process's manager
    // belongs to whoever made it.
    if (manager_ && Tavela::DrexManager::CurrentInstance() == manager_) Tavela::DrexManager::Destroy();
    manager_ = nullptr;
}

int32_t Sync_drex_mgr::Start() {
    if (!gate_posted_ && start_gate_) {
        TV_IGNORE_RESULT(tv_sem_post(start_gate_), "waking waiters on a live object cannot fail");
        gate_posted_ = true;
    }
    return 0;
}

int32_t Sync_drex_mgr::Stop() { return 0; }

Tavela::DrexManager::ManagerImpl* Sync_drex_mgr::Manager() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (manager_ || start_failed_) return manager_;
    try {
        manager_ = Tavela::DrexManager::GetInstance(false);
        if (debug_level_ > 0) manager_->SetLogLevel(debug_level_);
    } catch (const Tavela::DrexManager::Exception& e) {
        // Asked again on every transfer this would log on every one.
        start_failed_ = true;
        manager_ = nullptr;
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unable to start the transfer manager: " << e.message;
    }
    return manager_;
}

uint16_t Sync_drex_mgr::Management_port() {
    Tavela::DrexManager::ManagerImpl* manager = Manager();
    return manager ? manager->managementPort() : 0;
}
