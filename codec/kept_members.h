#pragma once

// A writer of one keyed record's compact JSON text, again and again as the record changes, that
// keeps the text of each member from one text to the next and writes afresh only the members
// whose values changed: for records written many times a second whose members mostly stay.
//
// A member is kept only where comparing tells for sure that its text is unchanged: its value
// holds integers, names, texts, booleans and floats (compared by their bits, since 0.0 and -0.0
// are equal but written apart) in records, lists, optional values and unions that the codec can
// see into. A type the codec cannot see into (one whose record table lives in another
// translation unit) is kept only when KeptByEquality says that its equality is exact for its
// text; otherwise its member is written afresh every time.

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "codec/record.h"

namespace pivora::codec {

// Declared true for a type whose equality holds only between values of the same text.
template <class T>
struct KeptByEquality : std::false_type {};

template <class T>
struct KeptShape {
  static constexpr bool known = std::is_integral_v<T> || std::is_enum_v<T> ||
                                std::is_floating_point_v<T> || std::is_same_v<T, std::string> ||
                                std::is_same_v<T, Uuid> || KeptByEquality<T>::value;
};

template <class T>
constexpr bool kept_shape() {
  if constexpr (Record<T> && !KeptByEquality<T>::value) {
    return std::apply(
        [](const auto&... f) {
          return (... && [&] {
            using F = std::remove_cvref_t<decltype(f)>;
            if constexpr (is_ignored<F>::value) {
              return true;
            } else {
              return kept_shape<typename F::value_type>();
            }
          }());
        },
        RecordSpec<T>::fields);
  } else {
    return KeptShape<T>::known;
  }
}

template <class T>
struct KeptShape<std::optional<T>> {
  static constexpr bool known = kept_shape<T>();
};
template <class T>
struct KeptShape<std::vector<T>> {
  static constexpr bool known = kept_shape<T>();
};
template <class T, std::size_t N>
struct KeptShape<std::array<T, N>> {
  static constexpr bool known = kept_shape<T>();
};
template <class T>
struct KeptShape<std::unique_ptr<T>> {
  static constexpr bool known = kept_shape<T>();
};
template <class T>
struct KeptShape<std::map<std::string, T>> {
  static constexpr bool known = kept_shape<T>();
};
template <class... T>
struct KeptShape<std::variant<T...>> {
  static constexpr bool known = (... && kept_shape<T>());
};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};
template <class T>
struct is_text_map : std::false_type {};
template <class T>
struct is_text_map<std::map<std::string, T>> : std::true_type {};

// Whether two values of a kept shape write the same text.
template <class T>
bool same_text(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    return std::bit_cast<Bits>(a) == std::bit_cast<Bits>(b);
  } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
    return a == b;
  } else if constexpr (is_vector<T>::value || is_std_array<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_text(a[i], b[i])) return false;
    }
    return true;
  } else if constexpr (is_optional<T>::value) {
    return a.has_value() == b.has_value() && (!a || same_text(*a, *b));
  } else if constexpr (is_variant<T>::value) {
    return a.index() == b.index() &&
           std::visit(
               [&](const auto& x) {
                 return same_text(x, *std::get_if<std::remove_cvref_t<decltype(x)>>(&b));
               },
               a);
  } else if constexpr (is_text_map<T>::value) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i->first != j->first || !same_text(i->second, j->second)) return false;
    }
    return true;
  } else if constexpr (Record<T> && !KeptByEquality<T>::value) {
    return std::apply(
        [&](const auto&... f) {
          return (... && [&] {
            using F = std::remove_cvref_t<decltype(f)>;
            if constexpr (is_ignored<F>::value) {
              return true;
            } else {
              return same_text(a.*(f.member), b.*(f.member));
            }
          }());
        },
        RecordSpec<T>::fields);
  } else {
    return a == b;
  }
}

template <Record R>
class KeptMembersWriter {
 public:
  // Appends what write_record_json writes for `record`.
  void write(std::string& out, const R& record) {
    const std::size_t start = out.size();
    out += '{';
    Run run{start};
    bool first = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (member<I>(out, run, record, first), ...);
    }(std::make_index_sequence<kCount>{});
    run.flush(out, text_);
    out += '}';
    text_.assign(out, start);
    known_ = true;
  }

 private:
  static constexpr std::size_t kCount = field_count<R>;
  // A member's text in text_, with the comma before it when there was one; empty when the member
  // was left out.
  struct Span {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    bool comma = false;
  };
  // Kept texts that lie next to each other in text_ are copied as one block.
  struct Run {
    std::size_t start;  // of the record's text in `out`
    std::size_t begin = 0;
    std::size_t end = 0;
    void flush(std::string& out, const std::string& text) {
      if (begin != end) out.append(text.data() + begin, end - begin);
      begin = end = 0;
    }
  };

  template <std::size_t I>
  void member(std::string& out, Run& run, const R& record, bool& first) {
    const auto& f = std::get<I>(RecordSpec<R>::fields);
    using F = std::remove_cvref_t<decltype(f)>;
    if constexpr (!is_ignored<F>::value) {
      using T = typename F::value_type;
      Span& span = spans_[I];
      if constexpr (kept_shape<T>()) {
        auto& last = last_.*(f.member);
        const auto& value = record.*(f.member);
        if (known_ && same_text(value, last)) {
          if (span.begin == span.end) return;
          std::size_t begin = span.begin;
          if (span.comma == first) {
            // Written first before and not now, or the other way round: the comma changes.
            run.flush(out, text_);
            if (!first) out += ',';
            begin += span.comma ? 1 : 0;
          } else if (run.end != begin) {
            run.flush(out, text_);
          }
          if (run.begin == run.end) run.begin = begin;
          run.end = span.end;
          // Where the member lands in the new text, the run's bytes before it not yet copied.
          const std::size_t at = out.size() - run.start + (begin - run.begin);
          const std::size_t size = span.end - begin;
          span = Span{static_cast<std::uint32_t>(at - (first ? 0 : (span.comma == first ? 1 : 0))),
                      static_cast<std::uint32_t>(at + size), !first};
          first = false;
          return;
        }
        last = value;
      }
      run.flush(out, text_);
      const std::size_t before = out.size();
      const bool had_first = first;
      write_json_member<R, I>(out, record, first);
      span = Span{static_cast<std::uint32_t>(before - run.start),
                  static_cast<std::uint32_t>(out.size() - run.start),
                  out.size() != before && !had_first};
    }
  }

  R last_{};
  std::string text_;
  std::array<Span, kCount> spans_{};
  bool known_ = false;
};

}  // namespace pivora::codec
