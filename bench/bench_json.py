# JSON: dumps and loads of a document of about 20 KB (lists, nested objects,
# strings with escapes, integers). Floats stay out, and the printed check uses
# the text length and a round-trip comparison, so the output is the same for
# interpreters that order dict entries or print floats differently.
import json


def document():
    items = []
    for i in range(150):
        items.append({
            "id": i,
            "name": "item \"%d\"\n" % i,
            "tags": ["t%d" % (i % 7), "u%d" % (i % 11), "tab\there"],
            "dims": [i, i * 3, -i, i * i],
            "ok": i % 3 == 0,
            "next": None,
        })
    return {"items": items, "count": len(items)}


doc = document()
text = json.dumps(doc)
n = 0
for _ in range(40):
    text = json.dumps(doc)
    back = json.loads(text)
    n += len(back["items"])
print(len(text), back == doc, n)
