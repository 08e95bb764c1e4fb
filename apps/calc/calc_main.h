// The body of calc and its Turkish twin hesap: Fibonacci numbers (exact in
// 64 bits up to F(93)) and primes (a bit sieve up to 8,000,000, trial
// division for a single number). The words come from a text type T with
// static constexpr members; the sub-commands are a table of handlers, so
// the ELF form carries relocations. Include from one application source only.
#pragma once

#include "apps/sdk/app.h"

namespace calc {

constexpr uint64_t max_fib_index = 93;          // F(93) is the last that fits in 64 bits
constexpr uint64_t max_sieve = 8'000'000;
constexpr uint64_t list_limit_fib = 30;         // print the whole sequence up to here
constexpr uint64_t list_limit_primes = 200;     // print every prime up to here
constexpr uint64_t default_sieve = 1'000'000;
constexpr int exit_usage = 2;

inline uint8_t s_composite[max_sieve / 8 + 1];  // bit n set: n is not prime

inline uint64_t fibonacci(uint64_t n)
{
    uint64_t a = 0;
    uint64_t b = 1;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t next = a + b;
        a = b;
        b = next;
    }
    return a;
}

inline bool is_prime(uint64_t n)
{
    if (n < 2)
        return false;
    if (n % 2 == 0)
        return n == 2;
    for (uint64_t d = 3; d <= n / d; d += 2) {
        if (n % d == 0)
            return false;
    }
    return true;
}

inline bool composite(uint64_t n) { return (s_composite[n / 8] >> (n % 8)) & 1; }

// Sieve of Eratosthenes over 0..limit; returns how many primes it holds.
inline uint64_t sieve(uint64_t limit)
{
    for (uint64_t i = 0; i <= limit / 8; ++i)
        s_composite[i] = 0;
    s_composite[0] = 0x3;  // 0 and 1
    uint64_t count = 0;
    for (uint64_t n = 2; n <= limit; ++n) {
        if (composite(n))
            continue;
        ++count;
        for (uint64_t m = n * n; m <= limit; m += n)
            s_composite[m / 8] = static_cast<uint8_t>(s_composite[m / 8] | (1u << (m % 8)));
    }
    return count;
}

template <typename T> int show_fibonacci(const tsapp_api* api, uint64_t n)
{
    if (n > max_fib_index) {
        api->kprintf(T::fib_too_big, max_fib_index);
        return exit_usage;
    }
    if (n <= list_limit_fib) {
        api->print(T::fib_sequence);
        for (uint64_t i = 0; i <= n; ++i)
            api->kprintf(" %lu", fibonacci(i));
        api->print("\n");
    }
    api->kprintf(T::fib_result, n, fibonacci(n));
    return 0;
}

template <typename T> int show_primes(const tsapp_api* api, uint64_t limit)
{
    if (limit > max_sieve) {
        api->kprintf(T::sieve_too_big, max_sieve);
        return exit_usage;
    }
    const uint64_t start = api->ticks();
    const uint64_t count = sieve(limit);
    const uint64_t spent = api->ticks() - start;
    uint64_t largest = 0;
    for (uint64_t n = limit; n >= 2; --n) {
        if (!composite(n)) {
            largest = n;
            break;
        }
    }
    if (limit <= list_limit_primes) {
        api->print(T::prime_list);
        for (uint64_t n = 2; n <= limit; ++n) {
            if (!composite(n))
                api->kprintf(" %lu", n);
        }
        api->print("\n");
    }
    api->kprintf(T::prime_count, limit, count, largest, spent);
    return 0;
}

template <typename T> int cmd_fib(const tsapp_api* api, const char* arg)
{
    uint64_t n = list_limit_fib;
    if (arg != nullptr && !app_parse_u64(arg, &n)) {
        api->kprintf(T::not_a_number, arg);
        return exit_usage;
    }
    return show_fibonacci<T>(api, n);
}

template <typename T> int cmd_primes(const tsapp_api* api, const char* arg)
{
    uint64_t n = list_limit_primes;
    if (arg != nullptr && !app_parse_u64(arg, &n)) {
        api->kprintf(T::not_a_number, arg);
        return exit_usage;
    }
    return show_primes<T>(api, n);
}

template <typename T> int cmd_isprime(const tsapp_api* api, const char* arg)
{
    uint64_t n = 0;
    if (arg == nullptr || !app_parse_u64(arg, &n)) {
        api->kprintf(T::not_a_number, arg != nullptr ? arg : "");
        return exit_usage;
    }
    api->kprintf(is_prime(n) ? T::is_prime : T::not_prime, n);
    return 0;
}

using handler = int (*)(const tsapp_api* api, const char* arg);

struct command {
    const char* word;
    handler run;
};

template <typename T> int run(const tsapp_api* api, int argc, char** argv)
{
    if (api == nullptr || api->print == nullptr || api->kprintf == nullptr)
        return -1;
    static const command commands[] = {
        {T::word_fib, cmd_fib<T>},
        {T::word_primes, cmd_primes<T>},
        {T::word_isprime, cmd_isprime<T>},
    };
    if (argc < 2) {
        api->print(T::banner);
        const int r = show_fibonacci<T>(api, list_limit_fib);
        return r != 0 ? r : show_primes<T>(api, default_sieve);
    }
    for (const command& c : commands) {
        if (app_streq(argv[1], c.word))
            return c.run(api, argc > 2 ? argv[2] : nullptr);
    }
    api->kprintf(T::usage, argv[0], T::word_fib, T::word_primes, T::word_isprime);
    return exit_usage;
}

} // namespace calc
