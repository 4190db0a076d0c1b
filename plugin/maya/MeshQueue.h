#pragma once
// The way a walk's meshes reach the host, which is called on the command's
// thread only. A walk run aside, on a thread of its own, leaves each mesh's
// points, faces and colour here a batch at a time; the command's thread
// makes the nodes, in the order the walk left them, while the walk goes on.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "LOperation/LMeshData.h"

class MeshQueue {
public:
    MeshQueue();
    ~MeshQueue();
    MeshQueue(const MeshQueue&) = delete;
    MeshQueue& operator=(const MeshQueue&) = delete;

    // createMeshNode(mesh, colour) at once or, during walkAside, in its turn.
    void add(const LMeshData& mesh, int16_t colour);

    // Runs walk on a thread of its own while the calling thread makes the
    // nodes of the meshes walk adds, in order. Returns once walk has
    // returned and each of its meshes has been made; what walk threw is
    // thrown here, after the meshes it added before. When the process may
    // use one processor only, or no thread can be started, walk runs on the
    // calling thread.
    void walkAside(const std::function<void()>& walk);

    // The nodes made so far (those the host refused are not counted).
    std::size_t made() const { return made_; }

private:
    std::size_t made_ = 0;  // written on the command's thread only
    struct Handoff;
    std::unique_ptr<Handoff> handoff_;  // during walkAside only
};
