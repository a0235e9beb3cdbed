/*
 * Holds the base class's default answers and counts the living objects. Constructor and destructor
 * move one process-wide counter, which live_objects reads; the defaults are neutral (no expansion,
 * no parameters, type Unknown), and to_string builds on class_name, giving "Object[]" here.
 */
#include "kelvane/object.h"

#include <atomic>

namespace kelvane {

namespace {
// Atomic because objects may come and go on several threads; relaxed order is enough, as no other
// data is published through the count.
std::atomic<size_t> live_object_count{0};
}

Object::Object() { live_object_count.fetch_add(1, std::memory_order_relaxed); }

Object::~Object() { live_object_count.fetch_sub(1, std::memory_order_relaxed); }

std::vector<ref<Object>> Object::expand() const { return {}; }

void Object::traverse(ParameterCallback *) {}

void Object::parameters_changed(const std::vector<std::string> &) {}

std::string Object::to_string() const { return std::string(class_name()) + "[]"; }

ObjectType Object::type() const { return ObjectType::Unknown; }

std::string_view Object::id() const { return m_id; }

void Object::set_id(std::string_view id) { m_id = id; }

std::string_view Object::class_name() const { return "Object"; }

std::string_view Object::variant_name() const { return {}; }

size_t live_objects() { return live_object_count.load(std::memory_order_relaxed); }

std::ostream &operator<<(std::ostream &os, const Object *object) {
    if (object)
        os << object->to_string();
    else
        os << "nullptr";
    return os;
}

} // namespace kelvane
