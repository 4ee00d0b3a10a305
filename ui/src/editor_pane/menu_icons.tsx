// Icons of the "Vairāk" menu's items, by the core's item id: the same pictures the card and
// notebook menus use for the same actions.
import type { JSX } from 'preact';
import {
  BellOff,
  Copy,
  FileDown,
  FilePlus,
  FolderInput,
  Info,
  LayoutTemplate,
  Link,
  Printer,
  RotateCcw,
  Share2,
  Trash2,
} from 'lucide-preact';

const ICONS: Record<string, () => JSX.Element> = {
  restore: () => <RotateCcw class="icon" size={16} />,
  deleteForever: () => <Trash2 class="icon" size={16} />,
  newFromTemplate: () => <FilePlus class="icon" size={16} />,
  trash: () => <Trash2 class="icon" size={16} />,
  move: () => <FolderInput class="icon" size={16} />,
  duplicate: () => <Copy class="icon" size={16} />,
  copyLink: () => <Link class="icon" size={16} />,
  share: () => <Share2 class="icon" size={16} />,
  saveAsTemplate: () => <LayoutTemplate class="icon" size={16} />,
  removeReminder: () => <BellOff class="icon" size={16} />,
  info: () => <Info class="icon" size={16} />,
  export: () => <FileDown class="icon" size={16} />,
  print: () => <Printer class="icon" size={16} />,
};

export const paneMenuIcon = (id: string): JSX.Element | undefined => ICONS[id]?.();
