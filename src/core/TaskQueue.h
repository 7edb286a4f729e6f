#pragma once
// Callables for the main thread. Any thread posts; the main thread runs them during its frame,
// with the owner object (the application) as their argument. On the main thread a callable runs
// at once.

#include "core/Thread.h"

#include <functional>
#include <mutex>
#include <utility>

namespace hvn {

template <typename Owner>
class TaskQueue {
public:
    using Callable = std::function<void(Owner&)>;

    TaskQueue()
    {
        for (Node& node : inline_)
            Release(&node);
    }

    ~TaskQueue()
    {
        while (head_) {
            Node* node = head_;
            head_ = node->next;
            if (!IsInline(node))
                delete node;
        }
        while (free_) {
            Node* node = free_;
            free_ = node->next;
            if (!IsInline(node))
                delete node;
        }
    }

    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Any thread. On the main thread an empty callable raises the standard bad-function-call
    // error, as calling it would.
    void RunOnMainThread(Owner& owner, Callable callable)
    {
        if (IsMainThread()) {
            callable(owner);
            return;
        }
        std::lock_guard lock(mutex_);
        Node* node = free_;
        if (node)
            free_ = node->next;
        else
            node = new Node;
        node->callable = std::move(callable);
        node->next = nullptr;
        if (tail_)
            tail_->next = node;
        else
            head_ = node;
        tail_ = node;
    }

    // Main thread only, once per frame. Runs callables until the queue is empty, so one posted
    // while this runs is run in the same pass. Callables run with no lock held.
    void RunAll(Owner& owner)
    {
        for (;;) {
            Callable callable;
            {
                std::lock_guard lock(mutex_);
                Node* node = head_;
                if (!node)
                    return;
                head_ = node->next;
                if (!head_)
                    tail_ = nullptr;
                callable = std::move(node->callable);
                node->callable = nullptr;
                if (IsInline(node))
                    Release(node);
                else
                    delete node;
            }
            callable(owner);
        }
    }

    [[nodiscard]] bool Empty()
    {
        std::lock_guard lock(mutex_);
        return head_ == nullptr;
    }

private:
    struct Node {
        Node* next = nullptr;
        Callable callable;
    };

    bool IsInline(const Node* node) const { return node >= inline_ && node < inline_ + kInlineNodes; }

    void Release(Node* node)
    {
        node->next = free_;
        free_ = node;
    }

    // A few posts per frame are common; four inline nodes keep them off the allocator.
    static constexpr int kInlineNodes = 4;

    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    Node* free_ = nullptr;
    Node inline_[kInlineNodes];
    std::mutex mutex_;
};

} // namespace hvn
