// The product's registry key under HKEY_LOCAL_MACHINE, shared by every
// program that reads or writes the product's values.
#pragma once

#define CVX_PRODUCT_KEY "SOFTWARE\\Torvane\\Corvane Exchange"
