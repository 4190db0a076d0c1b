# Imports a glTF file into Blender, as File > Import > glTF 2.0 does, and
# prints what arrived as JSON: every mesh object with its name, its number
# of vertices and, for each vertex (in the order the importer made them: a
# mesh's primitives one after the other), its split normal, its value in
# every UV map and in every colour attribute, as Blender holds them (z up,
# V running down from the top of the image, colours in scene linear), and
# its shape keys' names (the basis first) with the range Blender holds each
# one's value in; then every action, with its frame range and, for each of
# its curves, the data path and the least and greatest value of its
# keyframes.
#
#   blender -b --factory-startup --python tools/blender-summary.py -- FILE.glb
#
# The JSON stands on a line of its own after "blender-summary: ".
import json
import sys

import numpy

# Blender 3.4's glTF importer uses numpy.bool, which newer numpy has dropped.
if 'bool' not in numpy.__dict__:
    numpy.bool = bool

import bpy  # noqa: E402

path = sys.argv[sys.argv.index('--') + 1]
bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.import_scene.gltf(filepath=path)


def rounded(values):
    return [round(float(v), 7) for v in values]


objects = []
for obj in bpy.data.objects:
    if obj.type != 'MESH':
        continue
    mesh = obj.data
    mesh.calc_normals_split()
    count = len(mesh.vertices)
    # A vertex's values at the first corner that uses it: the importer
    # keeps the file's vertices apart, so every corner of one agrees.
    corner = [-1] * count
    for loop in mesh.loops:
        if corner[loop.vertex_index] < 0:
            corner[loop.vertex_index] = loop.index
    normals = [rounded(mesh.loops[c].normal) if c >= 0 else None for c in corner]
    uv = {layer.name: [rounded(layer.data[c].uv) if c >= 0 else None for c in corner] for layer in mesh.uv_layers}
    colors = {}
    for attribute in mesh.color_attributes:
        at = corner if attribute.domain == 'CORNER' else range(count)
        colors[attribute.name] = [rounded(attribute.data[c].color) if c >= 0 else None for c in at]
    blocks = mesh.shape_keys.key_blocks if mesh.shape_keys else []
    objects.append({'name': obj.name, 'vertices': count, 'normals': normals, 'uv': uv, 'colors': colors,
                    'shapeKeys': [k.name for k in blocks],
                    'sliders': [[k.slider_min, k.slider_max] for k in blocks]})


def curve(c):
    values = [p.co[1] for p in c.keyframe_points]
    return {'path': c.data_path, 'min': min(values, default=0), 'max': max(values, default=0)}


actions = [{'name': a.name, 'range': list(a.frame_range), 'curves': [curve(c) for c in a.fcurves]}
           for a in bpy.data.actions]
print('blender-summary: ' + json.dumps({'objects': objects, 'actions': actions}))
