"""The JSON document the counting tests share: items with prices at several
depths, names repeated, empty objects and arrays, and a chain of nested
boxes deep enough for quantified groups."""

JSON = """{
  "items": [
    {"name": "pen", "price": 1.5, "tags": ["blue", "cheap"], "id": 1},
    {"name": "ink", "price": 2, "box": {"price": 30, "size": null, "box": {"price": 4}}, "id": 2},
    {"name": "pad", "empty": {}, "none": [], "id": "3"},
    {"name": "pen", "price": "7", "id": 4, "items": [{"name": "cap", "price": 1}]}
  ],
  "price": 9,
  "note": "x",
  "box": {"box": {"box": {"price": 5, "box": {"box": {}}}}}
}"""
