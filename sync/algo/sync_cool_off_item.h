// The algorithm's cool-off element for a local file: the timeline (in
// change detection, above this stage) parks it through the Cool_off_item
// interface and asks it whether the file has settled; the answer is the
// algorithm's.
//
// Thread rule: as Cool_off_item; Is_cooled_off runs on the cool-off thread
// and takes the algorithm's lock.
#pragma once

#include <cstdint>

#include "cool_off_item.h"

class OS_file_system_node;
class Sync_algo;

// The element the Consumer parks for a local file: settles when the
// algorithm says so. The algorithm is not owned; the node is, until the
// checksum processor takes it when the element comes due. An element dropped
// before that (still parked or due when its session stops, or refused on its
// way) gives its node back to the node's file system.
class Sync_cool_off_item : public Cool_off_item {
public:
    Sync_cool_off_item(Sync_algo* algo_, OS_file_system_node* node_, int64_t delay_seconds)
        : Cool_off_item(delay_seconds), algo(algo_), node(node_) {}
    ~Sync_cool_off_item() override;

    // Hands the node to the caller and forgets it.
    OS_file_system_node* Take_node() {
        OS_file_system_node* taken = node;
        node = nullptr;
        return taken;
    }

    // Asks Sync_algo::Is_cooled_off under the algorithm's lock; true when a
    // pointer is missing.
    bool Is_cooled_off() override;

    Sync_algo* algo;
    OS_file_system_node* node;
};
