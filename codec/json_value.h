#pragma once

// The JSON value model (nlohmann::json) as seen by the record codec: conversion to and from the
// value tree, and a value-semantic box for the free-form JSON objects that records hold, so that
// record headers need only the forward declaration.

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "codec/node.h"

namespace pivora::codec {

// Objects come out with their keys in ascending byte order (the order of the value model);
// integers keep their sign and full 64-bit range.
Node from_json_value(const nlohmann::json& value);

// Floats marked single are widened exactly; NaN, the infinities and an absent optional become
// null.
nlohmann::json to_json_value(const Node& node);

// A JSON object held by value (default: the empty object).
class JsonObject {
 public:
  JsonObject();
  explicit JsonObject(const nlohmann::json& value);
  explicit JsonObject(nlohmann::json&& value);
  JsonObject(const JsonObject& other);
  JsonObject(JsonObject&& other) noexcept;
  JsonObject& operator=(const JsonObject& other);
  JsonObject& operator=(JsonObject&& other) noexcept;
  ~JsonObject();

  const nlohmann::json& get() const;
  nlohmann::json& get();
  bool empty() const;

  bool operator==(const JsonObject& other) const;

 private:
  std::unique_ptr<nlohmann::json> value_;
};

}  // namespace pivora::codec
