/*
 * Declares the example's store; the Store type must be declared before this header is included.
 */
#pragma once

namespace korvane::chainmonitoring::store_example {

extern Store store;

}  // namespace korvane::chainmonitoring::store_example
