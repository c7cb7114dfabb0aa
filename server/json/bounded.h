#pragma once
// A request's JSON parsed within a budget of memory: the values and the parser's own work space together take at
// most a small multiple of the text's size, so that no body, however its values are packed ([{},{},…] costs
// many times its size as values), makes the server hold more. The memory is the document's own and goes back
// whole when the document goes.

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <memory>
#include <string_view>

namespace rnf::server {

class BoundedJson {
public:
    // The budget for a text of `size` bytes: its size again, and room for the small requests (64 KiB).
    static std::size_t budgetFor(std::size_t size);

    explicit BoundedJson(std::string_view text) : BoundedJson(text, budgetFor(text.size())) {}
    BoundedJson(std::string_view text, std::size_t budget);
    ~BoundedJson();
    BoundedJson(const BoundedJson&) = delete;
    BoundedJson& operator=(const BoundedJson&) = delete;

    bool parsed() const { return !error_ && !overBudget_; }  // value() is the document
    bool overBudget() const { return overBudget_; }          // valid or not, it needed more than the budget
    const boost::json::value& value() const { return value_; }

private:
    class Budget;
    std::unique_ptr<Budget> budget_;
    std::unique_ptr<boost::json::monotonic_resource> arena_;
    boost::json::value value_;
    bool error_ = false;
    bool overBudget_ = false;
};

}  // namespace rnf::server
