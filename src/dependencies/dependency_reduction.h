// The edges of a dependency graph worth drawing: the index's dependency lists
// are flattened (each port names everything it needs, transitively), so a
// drawing of every listed edge is a hairball; these functions keep only the
// edges that no other path already implies.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "dependencies/dependency_graph.h"

// The edges to draw: those of `edges` that no other path implies, in the
// order given. A run edge X->Y goes when Y is reached from X by a path of two
// or more run edges (a run edge is reduced against run paths only, so that
// nothing installing X's package pulls in is hidden); a build edge goes when
// Y is reached from X by a path of two or more edges of either kind. Cycles
// (an index can hold them) are taken whole: each kind's rule looks at the
// strongly connected components of the edges it follows, keeps every edge
// inside a component, so the cycle stays visible, and drops an edge between
// two components when a path of two or more edges between components leads
// from the one to the other. Self edges, repeats of an edge (same ends and
// kind: the first stays) and edges naming a node at or past `node_count`
// are dropped too. Whatever either rule reached before it reaches through the
// edges kept. Costs about V*E/64 word operations and V*V/8 bytes, for V
// nodes and E edges: meant for a few hundred nodes with any number of edges,
// and correct, if slower, for tens of thousands; no recursion.
std::vector<dependency_edge> reduce_dependency_edges(std::size_t node_count,
                                                     std::span<const dependency_edge> edges);
