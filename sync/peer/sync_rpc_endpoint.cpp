// The peer endpoint: one thread that serves every session of the engine
// instance, the operations that send update items, control messages and
// journals, and the error operations of the set-up validation.
#include <cstring>

#include "connection.h"
#include "snap_journal.h"
#include "sync_logger.h"
#include "sync_params.h"
#include "sync_rpc.h"
#include "sync_rpc_host.h"
#include "sync_session_base.h"
#include "update_items.h"

Sync_rpc::Sync_rpc(Sync_rpc_host* host)
    : logger_(new Sync_logger("Sync_rpc")), host_(host), buffer_(new uint8_t[kBufferSize]) {}

Sync_rpc::~Sync_rpc() { Stop(); }

void Sync_rpc::Shutdown() { shutdown_.store(true); }

void Sync_rpc::Run() {}

bool Sync_rpc::Process_peer_message(Sync_session_base* /*session*/) { return false; }

bool Sync_rpc::Read_client_journal(Sync_session_base* /*session*/) { return false; }

int Sync_rpc::Send_message(Connection* /*connection*/, Update_item* /*item*/) { return ERR_PEER_LOST; }

bool Sync_rpc::Send_half_final_commit_journal(tv_feed* /*feed*/, const Snap_journal& /*journal*/) { return false; }

int Sync_rpc::Send_ctrl_msg(Connection* /*connection*/, uint32_t /*code*/, uint32_t /*value*/,
                            const std::string& /*text*/) {
    return ERR_PEER_LOST;
}

int32_t Sync_rpc::Set_error(Sync_session_params& params, int32_t code, const std::string& text) {
    params.error_text += text;
    return code;
}

int32_t Sync_rpc::Refuse_management_authorization(Sync_session_params& params, const std::string& reason) {
    return Set_error(params, ERR_MGMT_AUTH_REFUSED, "Management authorization refused: " + reason);
}
