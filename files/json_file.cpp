#include "files/json_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <vector>

namespace room {
namespace {

using nlohmann::json;

/// Builds the document while keeping the path to the value being read, so that errors can name it.
class StrictReader : public nlohmann::json_sax<json> {
public:
    explicit StrictReader(std::string where) : m_where(std::move(where)) {}

    json document;

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t &) override { return value(v); }
    bool string(string_t &v) override { return value(v); }
    bool binary(binary_t &v) override { return value(json::binary(v)); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t &k) override {
        Frame &frame = m_stack.back();
        if (!frame.keys.insert(k).second)
            throw std::invalid_argument(m_where + ": " + path_with(k) + ": duplicate key");
        frame.key = k;
        return true;
    }

    bool parse_error(std::size_t, const std::string &token, const nlohmann::detail::exception &e) override {
        if (e.id == 406) // out_of_range: number overflow
            throw std::invalid_argument(m_where + ": " + (m_stack.empty() ? std::string("the document") : next_path()) +
                                        ": number out of range: " + token);
        std::string message = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 5: ..." without the tag
        if (size_t tag = message.find("] "); tag != std::string::npos)
            message = message.substr(tag + 2);
        throw std::invalid_argument(m_where + ": not valid JSON: " + message);
    }

private:
    struct Frame {
        json *container;
        std::string key;
        std::set<std::string> keys;
    };

    /// Where the next value goes in the innermost container: "floor.absorption[2]".
    std::string next_path() const {
        const Frame &frame = m_stack.back();
        if (frame.container->is_object())
            return path_with(frame.key);
        return path_to(m_stack.size() - 1) + "[" + std::to_string(frame.container->size()) + "]";
    }
    std::string path_with(const std::string &key) const {
        std::string parent = path_to(m_stack.size() - 1);
        return parent.empty() ? key : parent + "." + key;
    }
    /// The path of the container at `depth`.
    std::string path_to(size_t depth) const {
        std::string path;
        for (size_t i = 0; i < depth; ++i) {
            const Frame &frame = m_stack[i];
            if (frame.container->is_object())
                path += (path.empty() ? "" : ".") + frame.key;
            else
                path += "[" + std::to_string(frame.container->size() - 1) + "]";
        }
        return path;
    }

    json *place(json v) {
        if (m_stack.empty()) {
            document = std::move(v);
            return &document;
        }
        Frame &frame = m_stack.back();
        if (frame.container->is_object())
            return &((*frame.container)[frame.key] = std::move(v));
        frame.container->push_back(std::move(v));
        return &frame.container->back();
    }
    bool value(json v) {
        place(std::move(v));
        return true;
    }
    bool open(json empty) {
        json *container = place(std::move(empty));
        m_stack.push_back({container, {}, {}});
        return true;
    }
    bool close() {
        m_stack.pop_back();
        return true;
    }

    std::string m_where;
    std::vector<Frame> m_stack;
};

} // namespace

nlohmann::json parse_json(const std::string &text, const std::string &where) {
    StrictReader reader(where);
    json::sax_parse(text, &reader);
    return std::move(reader.document);
}

std::string read_text_file(const std::string &path, const std::string &cannot_read) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw std::invalid_argument(cannot_read);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::invalid_argument(cannot_read);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw std::invalid_argument(cannot_read);
    return text;
}

} // namespace room
