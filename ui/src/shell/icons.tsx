import {
  Bell,
  BookOpen,
  Layers,
  ListTodo,
  NotebookPen,
  Search,
  Settings,
  ShieldCheck,
  Star,
  StickyNote,
  Tag,
  Tags,
  LayoutTemplate,
  Trash2,
  Library,
  FileText,
} from 'lucide-preact';

// The icon of each view kind, shared by the sidebar and the pane headers.
export function ViewIcon({ kind, size = 16 }: { kind: string; size?: number }) {
  const p = { class: 'icon', size };
  switch (kind) {
    case 'notebook':
      return <BookOpen {...p} />;
    case 'notebooks':
      return <Library {...p} />;
    case 'stack':
      return <Layers {...p} />;
    case 'tag':
      return <Tag {...p} />;
    case 'tags':
      return <Tags {...p} />;
    case 'search':
      return <Search {...p} />;
    case 'shortcuts':
      return <Star {...p} />;
    case 'reminders':
      return <Bell {...p} />;
    case 'tasks':
      return <ListTodo {...p} />;
    case 'templates':
      return <LayoutTemplate {...p} />;
    case 'trash':
      return <Trash2 {...p} />;
    case 'settings':
      return <Settings {...p} />;
    case 'admin':
      return <ShieldCheck {...p} />;
    case 'note':
      return <FileText {...p} />;
    case 'all':
      return <StickyNote {...p} />;
    default:
      return <NotebookPen {...p} />;
  }
}
