#include "server/json/bounded.h"

#include <boost/json/parser.hpp>

#include <cstddef>
#include <cstring>
#include <new>

namespace rnf::server {

namespace json = boost::json;

namespace {

struct OverBudget : std::bad_alloc {};

}  // namespace

// Memory from the heap while what is taken stays within the budget; the document's arena and the parser's
// stacks draw on the same one. Each block records its size before it: Boost's arena gives back its blocks with
// a size of its own reckoning.
class BoundedJson::Budget : public json::memory_resource {
public:
    explicit Budget(std::size_t bytes) : left_(bytes) {}

private:
    // Before each block, its size; what follows keeps the alignment that operator new gives.
    static constexpr std::size_t kHeader = alignof(std::max_align_t);

    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (alignment > kHeader)
            throw std::bad_alloc();  // Boost.JSON asks for no more than a pointer's
        if (bytes > left_ || kHeader > left_ - bytes)
            throw OverBudget();
        const std::size_t total = kHeader + bytes;
        auto* block = static_cast<unsigned char*>(::operator new(total));
        std::memcpy(block, &total, sizeof total);
        left_ -= total;
        return block + kHeader;
    }
    void do_deallocate(void* memory, std::size_t, std::size_t) override {
        unsigned char* block = static_cast<unsigned char*>(memory) - kHeader;
        std::size_t total = 0;
        std::memcpy(&total, block, sizeof total);
        ::operator delete(block, total);
        left_ += total;
    }
    bool do_is_equal(const json::memory_resource& other) const noexcept override { return this == &other; }

    std::size_t left_;
};

std::size_t BoundedJson::budgetFor(std::size_t size) {
    return 64 * 1024 + size;
}

BoundedJson::BoundedJson(std::string_view text, std::size_t budget)
    : budget_(std::make_unique<Budget>(budget)),
      arena_(std::make_unique<json::monotonic_resource>(1024, json::storage_ptr(budget_.get()))),
      value_(json::storage_ptr(arena_.get())) {
    try {
        json::parser parser(json::storage_ptr(budget_.get()), {});
        parser.reset(json::storage_ptr(arena_.get()));
        json::error_code ec;
        parser.write(text.data(), text.size(), ec);
        if (ec) {
            error_ = true;
            return;
        }
        value_ = parser.release();  // the same arena: moved, not copied
    } catch (const OverBudget&) {
        overBudget_ = true;
    }
}

BoundedJson::~BoundedJson() = default;

}  // namespace rnf::server
