# Imports a plant file into Blender and prints, as one JSON line, each
# material it made with the images its node tree samples (name, size) and
# the sockets they feed:
#
#   blender -b --factory-startup --python tools/blender-materials.py -- FILE
#
# FILE is a .glb, .gltf or .obj (with its .mtl and textures beside it).
import json
import sys

import numpy

# Blender 3.4's glTF importer names an alias Debian's numpy has dropped.
if not hasattr(numpy, "bool"):
    numpy.bool = bool

import bpy

path = sys.argv[sys.argv.index("--") + 1]
bpy.ops.wm.read_factory_settings(use_empty=True)
if path.endswith(".obj"):
    bpy.ops.wm.obj_import(filepath=path)
else:
    bpy.ops.import_scene.gltf(filepath=path)

materials = []
for m in bpy.data.materials:
    if not m.use_nodes:
        continue
    images = []
    for node in m.node_tree.nodes:
        if node.type != "TEX_IMAGE" or not node.image:
            continue
        # What the image feeds, through a normal map node when it is one.
        feeds = []
        for link in node.outputs["Color"].links:
            target = link.to_node
            if target.type == "NORMAL_MAP":
                feeds += ["Normal" for _ in target.outputs["Normal"].links]
            else:
                feeds.append(link.to_socket.name)
        images.append({"image": node.image.name, "size": list(node.image.size), "feeds": sorted(feeds)})
    materials.append({"name": m.name, "images": sorted(images, key=lambda i: i["image"])})
print("VERDIX-MATERIALS " + json.dumps(sorted(materials, key=lambda m: m["name"])))
